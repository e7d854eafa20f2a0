// Files that appear whole or not at all. Each one is written under a
// temporary name in the folder it belongs to and renamed onto its own name
// only after its last byte is written and the file closed without error, so
// that its name holds either the whole new file or what was there before,
// whatever signal or power cut comes. The temporary name carries the
// process number, so that a later run can tell its own leftovers from the
// file of a run still going.
#pragma once

#include <cstdint>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "driver/shared_state.h"

// Settles the temporary name in `folder` (separator included, or empty for
// the working folder) and removes leftovers of runs that are gone.
void prepare_output_files(std::string_view folder);

// The temporary name of this process's files in `folder`.
std::string temporary_file_name(std::string_view folder, long process_id);

// The temporary name of this process's file number `index` in `folder`, for
// a command that keeps several open at once ("dat2bmp-PID-INDEX.tmp").
std::string temporary_file_name(std::string_view folder, long process_id, int index);

// The process number a leftover temporary name carries (either form); -1
// when `name` is not one of ours.
long leftover_process_id(std::string_view name);

// The file being written: its descriptor and the run's gathering buffer.
// The writers put their bytes into the buffer, and the buffer goes to the
// system in as few write calls as it takes to hold them (one for every
// picture the archive can hold), with no stdio buffer in between.
struct OutputFile;

// The most bytes output_room can give at once.
inline constexpr std::size_t output_room_limit = std::size_t{1} << 21;

// Creates the temporary file for the file that will be `path`, in the folder
// settled by prepare_output_files. Prints "file create errror.[PATH]" and
// its reason, and gives nullptr, when it cannot.
OutputFile* open_output_file(const char* path);

// Adds `count` bytes to the file; false when a write fails.
bool write_bytes(OutputFile* file, const void* bytes, std::size_t count);

// Room for at least `count` (at most output_room_limit) bytes at the end of
// what the file has gathered, for a writer to build its bytes in place; the
// bytes count once output_used says how many were put there. Empty when
// handing on what was gathered to make room fails.
std::span<std::uint8_t> output_room(OutputFile* file, std::size_t count);
void output_used(OutputFile* file, std::size_t count);

// Writes what is gathered, closes the temporary file and renames it onto
// `path`. When it was not `written` whole or closing fails (a full disk
// often shows only here), removes it and prints "file write error.[PATH]";
// when the rename fails (a folder in the way), "file create errror.[PATH]".
// Either stops the run.
Step close_output_file(OutputFile* file, const char* path, bool written);

// Removes `path`, a file of a damaged picture's name left by an earlier run.
void remove_stale_file(const char* path);

// The message for a picture number that has no file name; stops the run.
Step report_unnameable(std::string_view prefix, std::int32_t number, std::string_view extension);
