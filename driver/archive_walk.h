// The walk over the archive's chunks, front to back, each handed to the
// layout handler its number selects.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "disc_image/archive_reader.h"
#include "driver/shared_state.h"

enum class WalkEnd : std::uint8_t {
    complete,              // every chunk read, nothing damaged
    complete_with_damage,  // every chunk read, some items skipped
    stopped,               // the run stopped: archive cut short, read error or a bitmap not written
};

// What the walk does with each chunk's bytes: `handle` is given chunk
// `chunk`, all of it or, where the archive ends inside it, what arrived.
struct ChunkWork {
    void* context = nullptr;
    Step (*handle)(void* context, std::size_t chunk, std::span<const std::uint8_t> bytes) = nullptr;
};

// Reads `archive` as the chunks of `chunk_table` (lengths in sectors, none
// longer than run.read_buffer) into run.read_buffer, front to back, each
// handed to `work`, with the count-down on standard output. An archive cut
// short, a read error or a damaged sector is printed (after the handler has
// had what arrived) and stops the walk.
WalkEnd walk_chunks(ArchiveReader& archive, std::span<const std::uint8_t> chunk_table, const ChunkWork& work);

// Extraction: reads `archive` as the chunks of `chunk_table` (lengths in sectors, none
// longer than run.read_buffer), with the count-down on standard output and
// "completed!" at the end. Palette maps that run out read on into
// `chunk_table`. Uses run's buffers; sets picture_counter to 0 first.
WalkEnd walk_archive(std::string_view prefix, ArchiveReader& archive, std::span<const std::uint8_t> chunk_table);

// Hands one chunk's bytes to the handler of chunk number `chunk`.
Step handle_chunk(std::size_t chunk, std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> chunk_table,
                  std::string_view prefix);
