// dat2bmp-floor: what no extractor of the archive can avoid, and nothing
// else. It reads the archive in the same chunk reads as dat2bmp (one read a
// chunk, front to back) and, after each chunk, creates that chunk's bitmaps
// with their names and sizes, each written with one buffered write of real
// bytes. No decoding, no composing, no headers: the time it takes is the
// floor that dat2bmp is measured against.
//
//   dat2bmp-floor ARCHIVE INVENTORY FOLDER
//
// INVENTORY is the kit's inventory.tsv (number, file, chunk, layout,
// method, width, height, palette); FOLDER gets DATA000.BMP ... like dat2bmp's own.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "driver/chunk_tables.h"
#include "driver/shared_state.h"

namespace {

struct Planned {
    int chunk = 0;
    std::size_t bytes = 0;
};

bool read_inventory(const char* path, std::vector<Planned>& out) {
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) return false;
    char line[256];
    bool header = true;
    while (std::fgets(line, sizeof line, f)) {
        if (header) {
            header = false;
            continue;
        }
        int number = 0, chunk = 0, width = 0, height = 0;
        char file[32], layout[32], method[32];
        if (std::sscanf(line, "%d\t%31s\t%d\t%31s\t%31s\t%d\t%d", &number, file, &chunk, layout, method, &width,
                        &height) != 7 ||
            number != static_cast<int>(out.size())) {
            std::fclose(f);
            return false;
        }
        const std::size_t row = (static_cast<std::size_t>(width) + 3) / 4 * 4;
        out.push_back({chunk, 1078 + row * static_cast<std::size_t>(height)});
    }
    std::fclose(f);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: dat2bmp-floor ARCHIVE INVENTORY FOLDER\n");
        return 1;
    }
    std::vector<Planned> planned;
    if (!read_inventory(argv[2], planned)) {
        std::fprintf(stderr, "dat2bmp-floor: cannot read the inventory %s\n", argv[2]);
        return 1;
    }
    std::FILE* archive = std::fopen(argv[1], "rb");
    if (archive == nullptr) {
        std::fprintf(stderr, "dat2bmp-floor: cannot open %s\n", argv[1]);
        return 1;
    }
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[read_buffer_bytes]);
    const std::string folder = std::string(argv[3]) + "/";
    std::string name = folder + "DATA000.BMP";
    const std::size_t number_at = folder.size() + 4;
    std::size_t next = 0;
    for (std::size_t chunk = 0; chunk < chunk_count; ++chunk) {
        const std::size_t wanted = std::size_t{chunk_sectors[chunk]} * sector_bytes;
        if (std::fread(buffer.get(), 1, wanted, archive) != wanted) {
            std::fprintf(stderr, "dat2bmp-floor: the archive ends in chunk %zu\n", chunk);
            return 1;
        }
        for (; next < planned.size() && planned[next].chunk == static_cast<int>(chunk); ++next) {
            static constexpr char hex[] = "0123456789ABCDEF";
            name[number_at] = hex[(next >> 8) & 15];
            name[number_at + 1] = hex[(next >> 4) & 15];
            name[number_at + 2] = hex[next & 15];
            std::FILE* file = std::fopen(name.c_str(), "wb");
            // The chunk's own bytes stand in for the bitmap's: real data, as
            // much as the bitmap has (never more than the read buffer holds).
            const std::size_t bytes = planned[next].bytes;
            if (file == nullptr || bytes > read_buffer_bytes ||
                std::fwrite(buffer.get(), 1, bytes, file) != bytes || std::fclose(file) != 0) {
                std::fprintf(stderr, "dat2bmp-floor: cannot write %s\n", name.c_str());
                return 1;
            }
        }
    }
    std::fclose(archive);
    if (next != planned.size()) {
        std::fprintf(stderr, "dat2bmp-floor: the inventory names chunks out of order\n");
        return 1;
    }
    return 0;
}
