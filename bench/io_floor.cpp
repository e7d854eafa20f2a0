// dat2bmp-floor: what no extractor of the archive can avoid, and nothing
// else. It reads the archive in the same chunk reads as dat2bmp (one read a
// chunk, front to back) and, after each chunk, creates that chunk's bitmaps
// with their names and sizes, each written with one buffered write of real
// bytes. No decoding, no composing, no headers: the time it takes is the
// floor that dat2bmp is measured against.
//
// With --safe each file is made as a tool must make it to appear whole or
// not at all: under a temporary name, created and renamed relative to the
// folder opened once (openat, one write, close, renameat). That is the floor
// of safe output, the plain one the floor of any output.
//
//   dat2bmp-floor [--safe] ARCHIVE INVENTORY FOLDER
//
// INVENTORY is the kit's inventory.tsv (number, file, chunk, layout,
// method, width, height, palette); FOLDER gets DATA000.BMP ... like dat2bmp's own.
#include <fcntl.h>
#include <unistd.h>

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

// The plain floor: the file opened by its full path and written through
// stdio (one write call: the bytes are never fewer than its buffer holds).
bool write_plain(const std::string& path, const std::uint8_t* bytes, std::size_t count) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes, 1, count, file) == count;
    return std::fclose(file) == 0 && written;
}

// The safe floor: a temporary file in the open folder, renamed onto `name`.
bool write_safe(int folder, const char* temporary, const char* name, const std::uint8_t* bytes, std::size_t count) {
    const int file = openat(folder, temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0) return false;
    const bool written = write(file, bytes, count) == static_cast<ssize_t>(count);
    return close(file) == 0 && written && renameat(folder, temporary, folder, name) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool safe = argc == 5 && std::string(argv[1]) == "--safe";
    if (safe) {
        --argc;
        ++argv;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: dat2bmp-floor [--safe] ARCHIVE INVENTORY FOLDER\n");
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
    const int folder_handle = safe ? open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (safe && folder_handle < 0) {
        std::fprintf(stderr, "dat2bmp-floor: cannot open the folder %s\n", argv[3]);
        return 1;
    }
    const std::string temporary = "floor-" + std::to_string(getpid()) + ".tmp";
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
            // The chunk's own bytes stand in for the bitmap's: real data, as
            // much as the bitmap has (never more than the read buffer holds).
            const std::size_t bytes = planned[next].bytes;
            const bool written =
                bytes <= read_buffer_bytes &&
                (safe ? write_safe(folder_handle, temporary.c_str(), name.c_str() + folder.size(), buffer.get(), bytes)
                      : write_plain(name, buffer.get(), bytes));
            if (!written) {
                std::fprintf(stderr, "dat2bmp-floor: cannot write %s\n", name.c_str());
                return 1;
            }
        }
    }
    std::fclose(archive);
    if (safe) close(folder_handle);
    if (next != planned.size()) {
        std::fprintf(stderr, "dat2bmp-floor: the inventory names chunks out of order\n");
        return 1;
    }
    return 0;
}
