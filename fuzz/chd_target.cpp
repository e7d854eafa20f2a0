// Fuzz target: the CHD reader. Input: a CHD file, read through a memory
// stream: its header, map and track metadata opened, then the frames of
// every track read (at most 2,048 in all, so that an input stays quick),
// each either whole or failed with a reason; then the same file through the
// archive reader as the tool opens it, DATA.DAT read to its end.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chd/chd_image.h"
#include "disc_image/archive_reader.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

constexpr std::uint64_t most_frames_read = 2048;

void fuzz_frames(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    require(file != nullptr);
    ChdImage image;
    std::string message;
    if (open_chd_image(image, file, size, message) != ChdOpen::opened) {
        require(!message.empty());
        std::fclose(file);
        return;
    }
    require(image.hunk_count > 0 && image.map.size() == std::size_t{image.hunk_count} * 12);
    require(image.hunk.size() == image.hunk_bytes && !image.tracks.empty() && image.tracks.size() <= chd_most_tracks);
    std::vector<std::uint8_t> sector(chd_sector_bytes);
    std::uint64_t budget = most_frames_read;
    for (const ChdTrack& track : image.tracks) {
        for (std::uint64_t f = 0; f < track.frames && budget > 0; ++f, --budget) {
            std::string damage;
            if (!read_chd_frame(image, track.first_frame + f, sector, damage)) require(!damage.empty());
        }
    }
    std::fclose(file);
}

void fuzz_archive(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    require(file != nullptr);
    ArchiveReader reader;
    const OpenEnd opened = open_archive_stream(reader, file, "/nonexistent-dat2bmp-fuzz/game.chd");
    if (opened != OpenEnd::opened) {
        require(reader.file == nullptr && (opened == OpenEnd::no_archive || !reader.damage.empty()));
        return;
    }
    static std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t got = read_archive(reader, buffer);
        total += got;
        // Each byte of DATA.DAT comes from a frame the CHD's size allows.
        require(total <= (chd_most_frames + 4 * chd_most_tracks) * 2048);
        if (got < buffer.size()) {
            require(reader.end != ReadEnd::more);
            break;
        }
    }
    close_archive_reader(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzz_frames(data, size);
    fuzz_archive(data, size);
    return 0;
}
