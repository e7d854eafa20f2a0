// dat2bmp-kit: writes the sample archive and the bitmaps the tool must give.
//   dat2bmp-kit sample OUTDIR [--seed N] [--fill PERCENT] [--scale PERCENT] [--disc] [--plan]
// writes OUTDIR/DATA.DAT, OUTDIR/expected/DATA000.BMP ... and
// OUTDIR/expected/inventory.tsv; --plan adds the chunk plan OUTDIR/chunks.tsv
// (what the tests read back). --fill and --scale give a disc-like archive
// (directory chunks filled to about PERCENT, pictures scaled); the default is
// the small test sample. --disc gives the disc-sized benchmark archive
// (about 3,500 pictures, 90 MB of bitmaps, every chunk about 90% used).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace

int main(int argc, char** argv) {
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
