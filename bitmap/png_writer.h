// Writes a composed picture as an indexed-colour PNG file: the same palette
// indices and colours as the bitmap, deflate-compressed.
#pragma once

#include "bitmap/output_file.h"
#include "bitmap/picture_view.h"
#include "deflate/deflate_encoder.h"
#include "driver/shared_state.h"

// A picture with no pixels has no PNG form.
inline bool has_png_form(const PictureView& picture) { return picture.width > 0 && picture.height > 0; }

// The most bytes of rows (each behind its filter byte) a PNG can have: twice
// the pixels of the largest picture, whose rows may be a pixel wide.
inline constexpr std::size_t png_rows_limit = 2 * picture_buffer_bytes;
static_assert(png_rows_limit <= deflate_input_limit);

// Nothing to set up: the compressor's state is the program's own, made when
// it starts. Kept for the callers that ask before the first picture.
bool prepare_png_writer();

// Writes the whole file to `file`; false when a write fails or the rows are
// more than png_rows_limit bytes. The picture has a PNG form.
bool write_png(OutputFile* file, const PictureView& picture);
