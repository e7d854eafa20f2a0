// The inventory of --list: one tab-separated line per picture, on standard
// output, instead of the count-down and the files.
#pragma once

#include <cstdint>
#include <string_view>

void list_header();

// A line for picture `number` (no_picture_number: "-") of the chunk being
// handled, with run.facts; its size from run.picture_width and
// run.picture_height when `sized`, else "-".
void list_picture(std::int32_t number, bool sized, std::string_view status);
