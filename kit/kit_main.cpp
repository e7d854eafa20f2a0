// dat2bmp-kit: writes the sample archive and the bitmaps the tool must give.
//   dat2bmp-kit sample OUTDIR [--seed N] [--fill PERCENT] [--scale PERCENT] [--disc] [--plan]
// writes OUTDIR/DATA.DAT, OUTDIR/expected/DATA000.BMP ... and
// OUTDIR/expected/inventory.tsv; --plan adds the chunk plan OUTDIR/chunks.tsv
// (what the tests read back). --fill and --scale give a disc-like archive
// (directory chunks filled to about PERCENT, pictures scaled); the default is
// the small test sample. --disc gives the disc-sized benchmark archive
// (about 3,500 pictures, 90 MB of bitmaps, every chunk about 90% used).
//   dat2bmp-kit hostile KIND OUTDIR
// writes OUTDIR/DATA.DAT, an archive made to be slow: KIND is
// empty-sub-blocks, zeros, nested, cycle-alternating, cycle-distinct,
// lzss-distance-2, deep-sub-blocks, split-halves or random-narrow (see
// kit/hostile_archives.h).
//   dat2bmp-kit iso FILE OUT.iso [--extents N] [--name NAME]
// writes an ISO 9660 image with FILE in its root folder as NAME (default
// DATA.DAT;1), in N extents (default 1) laid out last to first.
//   dat2bmp-kit disc IMAGE.iso OUTDIR BASE [--mode2] [--audio-after N]
//                    [--audio-before SECTORS] [--file-per-track] [--crlf]
// writes the image as the raw data track (Mode 1, or Mode 2 Form 1) of
// OUTDIR/BASE.bin (or BASE-01.bin, BASE-02.bin, ...) with N audio tracks
// behind it or one audio track of SECTORS before it (then IMAGE.iso must be
// addressed from SECTORS on), and the cue sheet OUTDIR/BASE.cue.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "kit/disc_image_writer.h"
#include "kit/hostile_archives.h"
#include "kit/sample_archive.h"
#include "kit/sample_files.h"

namespace {


int fail(const std::string& message) {
    std::fprintf(stderr, "dat2bmp-kit: %s\n", message.c_str());
    return 1;
}

bool parse_number(std::string_view text, std::uint32_t& seed) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFull) return false;
    seed = static_cast<std::uint32_t>(value);
    return true;
}

bool write_file(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    return static_cast<bool>(out);
}

std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = static_cast<bool>(in) || in.eof();
    return bytes;
}

int iso_command(int argc, char** argv) {
    if (argc < 4) return fail("usage: dat2bmp-kit iso FILE OUT.iso [--extents N] [--name NAME]");
    std::uint32_t extents = 1;
    std::string name = "DATA.DAT;1";
    for (int i = 4; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--extents" && i + 1 < argc) {
            if (!parse_number(argv[++i], extents) || extents < 1 || extents > 40)
                return fail("--extents takes a number from 1 to 40");
        } else if (arg == "--name" && i + 1 < argc) {
            name = argv[++i];
        } else {
            return fail("unknown argument: " + std::string(arg));
        }
    }
    bool ok = false;
    const std::vector<std::uint8_t> file = read_whole_file(argv[2], ok);
    if (!ok) return fail(std::string("cannot read ") + argv[2]);
    const std::vector<std::uint8_t> image = kit::iso_image(file, static_cast<int>(extents), name);
    if (!write_file(argv[3], image.data(), image.size())) return fail(std::string("cannot write ") + argv[3]);
    return 0;
}

int disc_command(int argc, char** argv) {
    if (argc < 5)
        return fail("usage: dat2bmp-kit disc IMAGE.iso OUTDIR BASE [--mode2] [--audio-after N] "
                    "[--audio-before SECTORS] [--file-per-track] [--crlf]");
    kit::DiscOptions options;
    for (int i = 5; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::uint32_t value = 0;
        if (arg == "--mode2") {
            options.mode = kit::SectorMode::mode2_form1;
        } else if (arg == "--audio-after" && i + 1 < argc) {
            if (!parse_number(argv[++i], value) || value > 20) return fail("--audio-after takes 0 to 20 tracks");
            options.audio_tracks_after = static_cast<int>(value);
        } else if (arg == "--audio-before" && i + 1 < argc) {
            if (!parse_number(argv[++i], value) || value > 300000) return fail("--audio-before takes 0 to 300000 sectors");
            options.audio_before = value;
        } else if (arg == "--file-per-track") {
            options.file_per_track = true;
        } else if (arg == "--crlf") {
            options.crlf = true;
        } else {
            return fail("unknown argument: " + std::string(arg));
        }
    }
    bool ok = false;
    const std::vector<std::uint8_t> iso = read_whole_file(argv[2], ok);
    if (!ok) return fail(std::string("cannot read ") + argv[2]);
    const std::filesystem::path out_dir = argv[3];
    const kit::DiscImage disc = kit::disc_image(iso, argv[4], options);
    for (const kit::DiscFile& file : disc.files) {
        if (!write_file(out_dir / file.name, file.bytes.data(), file.bytes.size()))
            return fail("cannot write " + (out_dir / file.name).string());
    }
    const std::filesystem::path cue = out_dir / (std::string(argv[4]) + ".cue");
    if (!write_file(cue, disc.cue.data(), disc.cue.size())) return fail("cannot write " + cue.string());
    return 0;
}

int hostile_command(int argc, char** argv) {
    if (argc != 4)
        return fail("usage: dat2bmp-kit hostile empty-sub-blocks|zeros|nested|cycle-alternating|cycle-distinct|"
                    "lzss-distance-2|deep-sub-blocks|split-halves|random-narrow OUTDIR");
    const std::optional<kit::HostileKind> kind = kit::hostile_kind_named(argv[2]);
    if (!kind) return fail(std::string("unknown kind of hostile archive: ") + argv[2]);
    const std::filesystem::path out_dir = argv[3];
    std::error_code error;
    std::filesystem::create_directories(out_dir, error);
    const std::vector<std::uint8_t> archive = kit::hostile_archive(*kind);
    if (!write_file(out_dir / "DATA.DAT", archive.data(), archive.size()))
        return fail("cannot write " + (out_dir / "DATA.DAT").string());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "iso") return iso_command(argc, argv);
    if (argc >= 2 && std::string_view(argv[1]) == "disc") return disc_command(argc, argv);
    if (argc >= 2 && std::string_view(argv[1]) == "hostile") return hostile_command(argc, argv);
    if (argc < 3 || std::string_view(argv[1]) != "sample")
        return fail("usage: dat2bmp-kit sample OUTDIR [--seed N] [--fill PERCENT] [--scale PERCENT] [--disc] [--plan]");
    const std::filesystem::path out_dir = argv[2];
    std::uint32_t seed = 1;
    kit::SampleOptions options;
    bool with_plan = false;
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::uint32_t value = 0;
        if (arg == "--seed" && i + 1 < argc) {
            if (!parse_number(argv[++i], seed)) return fail("--seed takes a number from 0 to 4294967295");
        } else if (arg == "--fill" && i + 1 < argc) {
            if (!parse_number(argv[++i], value) || value > 100) return fail("--fill takes a percentage from 0 to 100");
            options.fill_percent = static_cast<int>(value);
        } else if (arg == "--disc") {
            options.disc = true;
        } else if (arg == "--plan") {
            with_plan = true;
        } else if (arg == "--scale" && i + 1 < argc) {
            if (!parse_number(argv[++i], value) || value < 1 || value > 1000)
                return fail("--scale takes a percentage from 1 to 1000");
            options.picture_scale_percent = static_cast<int>(value);
        } else {
            return fail("unknown argument: " + std::string(arg));
        }
    }

    try {
        const kit::SampleArchive archive = kit::build_sample_archive(seed, options);
        std::string error;
        if (!kit::write_sample_files(archive, out_dir, with_plan, error)) return fail(error);
    } catch (const std::exception& e) {
        return fail(std::string("cannot build the sample archive: ") + e.what());
    }
    return 0;
}
