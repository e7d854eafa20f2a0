// --list --chunks: one line per chunk with the bytes its blocks take and
// the bytes left in its fixed length, the room an edit of its pictures has.
#pragma once

#include "disc_image/archive_reader.h"
#include "driver/archive_walk.h"

// Reads the whole archive and prints the chunk table in the run's list
// format. complete_with_damage when a chunk holds damage.
WalkEnd list_chunk_room(ArchiveReader& archive);
