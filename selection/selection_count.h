// Before a run with --only writes anything: does the archive hold every
// picture a number entry names? Counting needs only the blocks whose bytes
// fix how many pictures follow (picture sets, chains) decoded; a split or
// plain chunk and a directory slot are one picture each, read or not.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "disc_image/archive_reader.h"

// The number of pictures `archive` (open at its start) holds, read as the
// chunks of `chunk_table` into run's buffers, stopping once it passes
// `enough` (then enough + 1). Nothing when the archive ends early or cannot
// be read: the run itself then says so.
std::optional<std::int32_t> count_pictures(ArchiveReader& archive, std::span<const std::uint8_t> chunk_table,
                                           std::int32_t enough);
