// Opening and closing the picture files, with the messages that stop a run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "driver/shared_state.h"

// Creates (or empties) `path` for writing through a buffer kept for the
// whole run. Prints "file create errror.[PATH]" and gives nullptr when it
// cannot.
std::FILE* open_output_file(const char* path);

bool write_bytes(std::FILE* file, const void* bytes, std::size_t count);

// Closes the file. When it was not `written` whole or closing fails (a full
// disk often shows only here), removes it, prints "file write error.[PATH]"
// and stops the run.
Step close_output_file(std::FILE* file, const char* path, bool written);

// The message for a picture number that has no file name; stops the run.
Step report_unnameable(std::string_view prefix, std::int32_t number, std::string_view extension);
