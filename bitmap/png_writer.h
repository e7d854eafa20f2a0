// Writes a composed picture as an indexed-colour PNG file: the same palette
// indices and colours as the bitmap, deflate-compressed.
#pragma once


#include "bitmap/output_file.h"
#include "bitmap/picture_view.h"

// A picture with no pixels has no PNG form.
inline bool has_png_form(const PictureView& picture) { return picture.width > 0 && picture.height > 0; }

// The rows go to deflate in pieces of this many bytes (filter bytes
// included); once a piece hardly shrinks, the rest of the picture is stored.
inline constexpr std::size_t png_piece_bytes = std::size_t{1} << 17;

// Sets up the deflate state that every picture of the run reuses; false
// when zlib cannot (no memory).
bool prepare_png_writer();

// Writes the whole file to `file`; false when a write fails. The picture
// has a PNG form and the writer is prepared.
bool write_png(OutputFile* file, const PictureView& picture);
