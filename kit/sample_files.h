// The sample archive as files: OUTDIR/DATA.DAT, OUTDIR/expected/DATA000.BMP
// and onwards, OUTDIR/expected/inventory.tsv and, when asked for, the chunk
// plan OUTDIR/chunks.tsv. Read back, they give the same SampleArchive, so one
// build of the sample serves every test process.
#pragma once

#include <filesystem>
#include <string>

#include "kit/sample_archive.h"

namespace kit {

// Writes the files; false, with `error` set, when one cannot be written.
bool write_sample_files(const SampleArchive& archive, const std::filesystem::path& out_dir, bool with_plan,
                        std::string& error);

// Reads what write_sample_files wrote with the plan; throws
// std::runtime_error naming the file that is missing or malformed.
SampleArchive read_sample_files(const std::filesystem::path& dir);

// One line per chunk: chunk, offset, length, layout, first picture, picture
// count, content bytes, blocks and the features ("-" for none, else joined
// by commas), tab-separated, after a header line.
std::string chunk_plan_tsv(const SampleArchive& archive);

}  // namespace kit
