// Writes the composed picture (run.picture_buffer, run.picture_width,
// run.picture_height, run.current_palette) as an indexed-colour PNG file:
// the same palette indices and colours as the bitmap, deflate-compressed.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/shared_state.h"

// Writes program_dir + prefix + number characters + ".PNG". A picture with
// no pixels has no PNG form: it gets a warning line on standard error and no
// file, and keeps its number. Stops the run, as the bitmap writer does, when
// the file cannot be created or written whole.
Step write_png(std::string_view prefix, std::int32_t number);

// For a numbered picture that is damaged: removes a PNG of its name left by
// an earlier run.
Step discard_png(std::string_view prefix, std::int32_t number);
