// The inventory of --list: one line per item on standard output, instead of
// the count-down and the files; tab-separated by default, or CSV, or one
// JSON document. Every line is written as its item is handled, so the
// table is never held whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bitmap/picture_output.h"
#include "bitmap/picture_view.h"

enum class ListFormat : std::uint8_t {
    tsv,   // the header line, then one line per item; "-" for a fact not known
    csv,   // the same fields as RFC 4180 records: CR LF line ends, quoted when needed
    json,  // an array of objects with the TSV header's names; a "-" is null
};

// The facts of one line, as the table shows them.
struct ListRow {
    std::int32_t number = no_picture_number;  // none: an item that hides its count
    std::string_view file;                    // "-": no file
    std::int32_t chunk = 0;
    std::string_view layout;
    std::string_view method;
    std::int32_t width = -1;  // -1: not known
    std::int32_t height = -1;
    std::int32_t palette = -1;
    std::string_view status;  // "ok", or the damage phrase
};

// The text before the first row, and after the last one (`rows` of them).
void append_list_start(std::string& out, ListFormat format);
void append_list_end(std::string& out, ListFormat format, std::int64_t rows);

// Row number `index` (from 0) of the table.
void append_list_row(std::string& out, ListFormat format, const ListRow& row, std::int64_t index);

// The format of the run's table; TSV unless set before the walk.
void set_list_format(ListFormat format);

void list_header();

// A line for item `number` (no_picture_number: "-"), with its facts, the
// name of the file it gets ("-": none), the size of `picture` (null: "-").
void list_item(const PictureFacts& facts, std::int32_t number, std::string_view file, const PictureView* picture,
               std::string_view status);

// The facts of one line of the chunk table (--list --chunks).
struct ChunkRow {
    std::int32_t chunk = 0;
    std::string_view layout;
    std::int64_t length = 0;
    std::int64_t taken = -1;  // -1: not known (a damaged block hides where the chunk's blocks end)
    std::int64_t spare = -1;
    std::string_view status;  // "ok", or the first damage phrase of the chunk
};

void append_chunk_table_start(std::string& out, ListFormat format);
void append_chunk_row(std::string& out, ListFormat format, const ChunkRow& row, std::int64_t index);

// The chunk table of the run, in the run's format, written as the picture
// table is (closed by list_end).
void list_chunk_header();
void list_chunk(const ChunkRow& row);

// Closes the table of a run whose header was written (the JSON array's
// bracket), however the run ended.
void list_end();
