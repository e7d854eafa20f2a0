// The inventory of --list: one tab-separated line per item on standard
// output, instead of the count-down and the files.
#pragma once

#include <cstdint>
#include <string_view>

#include "bitmap/picture_output.h"
#include "bitmap/picture_view.h"

void list_header();

// A line for item `number` (no_picture_number: "-"), with its facts, the
// name of the file it gets ("-": none), the size of `picture` (null: "-").
void list_item(const PictureFacts& facts, std::int32_t number, std::string_view file, const PictureView* picture,
               std::string_view status);
