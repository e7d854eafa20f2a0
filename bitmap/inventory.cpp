/*
 * Builds the picture table and the chunk table as TSV, CSV or JSON text and writes them to
 * standard output. The append functions only add text to the string they are given; RowWriter puts
 * the separators, names and unknown values into a row. The list functions wrap them for the run:
 * they share one format, one line buffer and one row count. The format has to be set before a
 * header is written, a header comes before its rows, and list_end closes either table.
 */
#include "bitmap/inventory.h"

#include <charconv>
#include <cstdio>
#include <span>

namespace {

ListFormat list_format = ListFormat::tsv;
// Set by either header and cleared by list_end, so a run that never began a table closes nothing
// and a second list_end writes nothing.
bool header_written = false;
// Index of the next row, from 0. JSON needs it to place the commas, and list_end to tell an empty
// array from a filled one.
std::int64_t rows_written = 0;
std::string line;  // one row at a time, its capacity kept for the run

// Written by length, since a string_view need not end in a zero byte.
void put_field(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// RowWriter takes these by position, so their order must match the order of the calls in
// append_list_row.
constexpr std::string_view field_names[] = {"number", "file",   "chunk",   "layout", "method",
                                            "width",  "height", "palette", "status"};
// In step with the calls in append_chunk_row, for the same reason.
constexpr std::string_view chunk_field_names[] = {"chunk", "layout", "length", "taken", "spare", "status"};

// Under Windows standard output is in text mode, which turns every "\n"
// into CR LF itself.
#ifdef _WIN32
constexpr std::string_view csv_line_end = "\n";
#else
constexpr std::string_view csv_line_end = "\r\n";
#endif

void append_number(std::string& out, std::int64_t value) {
    // A 64-bit number takes at most 20 characters with its sign, so to_chars cannot run out of
    // room. It writes no zero byte; its `ptr` marks the end.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// A field is quoted only when it holds a separator, a quote or a line end.
void append_csv_text(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        // A quote inside a quoted field is doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_json_text(std::string& out, std::string_view text) {
    constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // Plain char may be signed; without the cast a byte from 0x80 up could be negative and
        // pass for a control character below.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

// What each format makes of a fact: TSV and CSV keep the table's "-" for
// a fact not known (a number, a file, a method), JSON has null.
struct RowWriter {
    std::string& out;
    ListFormat format;
    // Must have an entry for each field the row writes, since `field` indexes it unchecked.
    const std::string_view* names = field_names;
    int field = 0;

    // Runs exactly once before each value, as it also counts the field. The second field of a JSON
    // picture row starts with ,"file": and the first has no comma.
    void separate() {
        if (field > 0) out += format == ListFormat::tsv ? "\t" : ",";
        if (format == ListFormat::json) {
            out += '"';
            out += names[field];
            out += "\":";
        }
        ++field;
    }
    void text(std::string_view value) {
        // none() calls separate() itself, so this has to return before the call below; otherwise
        // the field would be counted twice.
        if (format == ListFormat::json && value == "-") {
            none();
            return;
        }
        separate();
        if (format == ListFormat::json) {
            append_json_text(out, value);
        } else if (format == ListFormat::csv) {
            append_csv_text(out, value);
        } else {
            out += value;
        }
    }
    void number(std::int64_t value) {
        separate();
        append_number(out, value);
    }
    void number_or_none(std::int64_t value) {
        // Zero is a known value and is written as a number; only negative ones mean not known.
        if (value < 0) {
            none();
        } else {
            number(value);
        }
    }
    void none() {
        separate();
        out += format == ListFormat::json ? "null" : "-";
    }
};

void append_header(std::string& out, ListFormat format, std::span<const std::string_view> names) {
    // JSON has no header line: each object repeats the names, so only the array is opened here.
    if (format == ListFormat::json) {
        out += "[\n";
        return;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += format == ListFormat::tsv ? '\t' : ',';
        out += names[i];
    }
    out += format == ListFormat::tsv ? std::string_view("\n") : csv_line_end;
}

void end_row(std::string& out, ListFormat format) {
    // No line end here: the next row's ",\n{" or the "\n]" of append_list_end supplies it.
    if (format == ListFormat::json) {
        out += '}';
    } else {
        out += format == ListFormat::tsv ? std::string_view("\n") : csv_line_end;
    }
}

}  // namespace

void append_list_start(std::string& out, ListFormat format) { append_header(out, format, field_names); }

void append_chunk_table_start(std::string& out, ListFormat format) { append_header(out, format, chunk_field_names); }

void append_chunk_row(std::string& out, ListFormat format, const ChunkRow& row, std::int64_t index) {
    // The comma goes in front of every row but the first, so a row can be written without knowing
    // whether another follows.
    if (format == ListFormat::json) out += index > 0 ? ",\n{" : "{";
    RowWriter writer{out, format, chunk_field_names};
    writer.number(row.chunk);
    writer.text(row.layout);
    writer.number(row.length);
    writer.number_or_none(row.taken);
    writer.number_or_none(row.spare);
    writer.text(row.status);
    end_row(out, format);
}

void append_list_end(std::string& out, ListFormat format, std::int64_t rows) {
    // After a row the last object's line is still open and needs its "\n"; with no rows the "[\n"
    // has already ended the line.
    if (format == ListFormat::json) out += rows > 0 ? "\n]\n" : "]\n";
}

void append_list_row(std::string& out, ListFormat format, const ListRow& row, std::int64_t index) {
    if (format == ListFormat::json) out += index > 0 ? ",\n{" : "{";
    RowWriter writer{out, format};
    writer.number_or_none(row.number);
    writer.text(row.file);
    writer.number(row.chunk);
    writer.text(row.layout);
    writer.text(row.method);
    writer.number_or_none(row.width);
    writer.number_or_none(row.height);
    writer.number_or_none(row.palette);
    writer.text(row.status);
    end_row(out, format);
}

void set_list_format(ListFormat format) { list_format = format; }

// The table leaves in large blocks: a Windows console takes each write
// about as long as a whole block. Flushed at the end and before every line
// to standard error.
constexpr std::size_t table_buffer_bytes = 64 * 1024;

void list_header() {
    // C allows setvbuf only before any other operation on the stream, so this has to come ahead of
    // the first output.
    std::setvbuf(stdout, nullptr, _IOFBF, table_buffer_bytes);
    line.clear();
    append_list_start(line, list_format);
    put_field(line);
    header_written = true;
    rows_written = 0;
}

void list_item(const PictureFacts& facts, std::int32_t number, std::string_view file, const PictureView* picture,
               std::string_view status) {
    ListRow row;
    row.number = number;
    row.file = file;
    row.chunk = facts.origin.chunk;
    row.layout = layout_name(facts.origin.layout);
    row.method = method_name(facts.method);
    // Without a picture both sizes become -1, which the row shows as "-" or null.
    row.width = picture != nullptr ? picture->width : -1;
    row.height = picture != nullptr ? picture->height : -1;
    row.palette = facts.palette >= 0 ? facts.palette : -1;
    row.status = status;
    line.clear();
    // The row gets the count as it was before it, so the first one has index 0.
    append_list_row(line, list_format, row, rows_written++);
    put_field(line);
}

void list_chunk_header() {
    line.clear();
    append_chunk_table_start(line, list_format);
    put_field(line);
    header_written = true;
    rows_written = 0;
}

void list_chunk(const ChunkRow& row) {
    line.clear();
    append_chunk_row(line, list_format, row, rows_written++);
    put_field(line);
}

void list_end() {
    if (!header_written) return;
    line.clear();
    append_list_end(line, list_format, rows_written);
    put_field(line);
    header_written = false;
}
