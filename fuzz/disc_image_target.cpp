// Fuzz target: the archive reader over a disc image, and cue sheets.
//
// Input: a kind byte, then
//   0: an image file, read through a memory stream: told apart from a plain
//      archive, its volume descriptors and root folder read, DATA.DAT read to
//      its end in pieces of the chunk table's lengths. A plain archive must
//      give back every byte; an image no more bytes than the file holds. A
//      cue sheet's files are looked for in a folder that does not exist.
//   1: four bytes, little-endian, the length in sectors of each file a sheet
//      names (each file a little longer than the one before), then a cue
//      sheet: parsed, its first data track placed, and the place must lie
//      inside its file.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "disc_image/archive_reader.h"
#include "disc_image/cue_sheet.h"
#include "driver/chunk_tables.h"
#include "driver/shared_state.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

void fuzz_image(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    require(file != nullptr);
    ArchiveReader reader;
    const OpenEnd opened = open_archive_stream(reader, file, "/nonexistent-dat2bmp-fuzz/image");
    if (opened != OpenEnd::opened) {
        require(reader.file == nullptr);
        require(opened == OpenEnd::cannot_open || opened == OpenEnd::no_archive || !reader.damage.empty());
        return;
    }
    static std::vector<std::uint8_t> buffer(read_buffer_bytes);
    std::uint64_t total = 0;
    for (std::size_t chunk = 0;; chunk = (chunk + 1) % chunk_count) {
        const std::size_t wanted = std::size_t{chunk_sectors[chunk]} * sector_bytes;
        const std::size_t got = read_archive(reader, std::span<std::uint8_t>(buffer).first(wanted));
        require(got <= wanted);
        total += got;
        require(total <= size);
        if (got < wanted) {
            require(reader.end != ReadEnd::more);
            break;
        }
    }
    if (!reader.image) require(total == size);
    close_archive_reader(reader);
}

void fuzz_cue_sheet(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return;
    const std::uint64_t sectors =
        data[0] | std::uint64_t{data[1]} << 8 | std::uint64_t{data[2]} << 16 | std::uint64_t{data[3]} << 24;
    const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
    CueSheet sheet;
    std::string reason;
    if (!parse_cue_sheet(text, sheet, reason)) {
        require(!reason.empty());
        return;
    }
    require(!sheet.files.empty() && sheet.files.size() <= most_cue_files && sheet.tracks.size() <= most_cue_tracks);
    const int track = first_data_track(sheet);
    if (track < 0) return;
    std::vector<std::uint64_t> file_bytes;
    for (std::size_t f = 0; f < sheet.files.size(); ++f) file_bytes.push_back((sectors + f) * 2352 + f * 1000);
    DataTrackPlace place;
    if (!place_data_track(sheet, track, file_bytes, place, reason)) {
        require(!reason.empty());
        return;
    }
    require(place.file < sheet.files.size());
    require(place.sector_bytes == 2048 || place.sector_bytes == 2352);
    require(place.offset <= file_bytes[place.file] && place.bytes <= file_bytes[place.file] - place.offset);
    if (track == 0) require(place.first_address == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] == 0) fuzz_image(data + 1, size - 1);
    if (data[0] == 1) fuzz_cue_sheet(data + 1, size - 1);
    return 0;
}
