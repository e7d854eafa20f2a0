/*
 * Stores a sample archive as a directory of files and loads it back into an equal set of
 * structures. The writer puts DATA.DAT at the top, the numbered bitmaps and inventory.tsv under
 * expected, and chunks.tsv at the top when the plan is asked for. The reader needs both tables: it
 * takes their rows apart as views, turns the fields into numbers and enumerators, and throws
 * std::runtime_error at the first thing that does not fit. The writer instead returns false and
 * leaves a message in its error argument.
 */
#include "kit/sample_files.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "kit/reference_bmp.h"

namespace kit {

namespace {

constexpr std::string_view inventory_header = "number\tfile\tchunk\tlayout\tmethod\twidth\theight\tpalette";
// Written by chunk_plan_tsv and compared whole by the reader. A change of columns must also reach
// the field order there and, in read_sample_files, the count of 9 and the row indices.
constexpr std::string_view plan_header =
    "chunk\toffset\tlength\tlayout\tfirst_picture\tpicture_count\tcontent_bytes\tblocks\tfeatures";

// A failed open sets the stream's fail state, which the later calls leave set, so the one test at
// the end covers opening, writing and closing.
bool write_file(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffer; testing the stream before this would miss an error that shows
    // only then, such as a full disk.
    out.close();
    return static_cast<bool>(out);
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The parts are views into text, which must outlive them. N separators give N + 1 parts, empty
// ones included: "a,,b" gives "a", "", "b", and an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// The lines of a table file after its header, each cut into `columns` fields.
std::vector<std::vector<std::string_view>> table_rows(const std::string& text, std::string_view header,
                                                      std::size_t columns, const std::filesystem::path& path) {
    // The rows returned are views into text, so the caller keeps that string alive while it uses
    // them.
    std::vector<std::string_view> lines = split(text, '\n');
    // The last part is empty only if the text ends with a newline, so a table cut off in the
    // middle of a line is refused.
    if (lines.empty() || lines.front() != header || !lines.back().empty())
        throw std::runtime_error(path.string() + ": not a table of the kit");
    std::vector<std::vector<std::string_view>> rows;
    // Skips the header and the empty part behind the last newline: "h\na\nb\n" splits into 4
    // parts, and i takes 1 and 2. The message counts lines from 1, hence i + 1.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        rows.push_back(split(lines[i], '\t'));
        if (rows.back().size() != columns)
            throw std::runtime_error(path.string() + ": line " + std::to_string(i + 1) + " has no " +
                                     std::to_string(columns) + " fields");
    }
    return rows;
}

template <typename Number>
Number number_of(std::string_view field, const std::filesystem::path& path) {
    Number value{};
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The whole field must be consumed, so "12x", an empty field, a leading space and a value out
    // of Number's range all throw.
    if (error != std::errc() || end != field.data() + field.size())
        throw std::runtime_error(path.string() + ": \"" + std::string(field) + "\" is no number");
    return value;
}

}  // namespace

std::string chunk_plan_tsv(const SampleArchive& archive) {
    std::string out = std::string(plan_header) + '\n';
    for (const ChunkSpan& s : archive.chunks) {
        std::string features;
        // The comma goes before each name but the first, as in "lzss,overshoot". A chunk without
        // features gets "-" below, which the reader turns back into an empty list.
        for (Feature f : s.features) features += (features.empty() ? "" : ",") + std::string(feature_name(f));
        out += std::to_string(s.chunk) + '\t' + std::to_string(s.offset) + '\t' + std::to_string(s.length) + '\t' +
               std::string(layout_name(s.layout)) + '\t' + std::to_string(s.first_picture) + '\t' + std::to_string(s.picture_count) + '\t' +
               std::to_string(s.content_bytes) + '\t' + std::to_string(s.blocks) + '\t' +
               (features.empty() ? "-" : features) + '\n';
    }
    return out;
}

bool write_sample_files(const SampleArchive& archive, const std::filesystem::path& out_dir, bool with_plan,
                        std::string& error) {
    const std::filesystem::path expected_dir = out_dir / "expected";
    std::error_code code;
    // Creates out_dir too, as the parent of expected. With the error_code argument a failure is
    // reported through code instead of thrown.
    std::filesystem::create_directories(expected_dir, code);
    if (code) {
        error = "cannot create " + expected_dir.string() + ": " + code.message();
        return false;
    }
    const auto write = [&](const std::filesystem::path& path, const void* data, std::size_t size) {
        if (write_file(path, data, size)) return true;
        error = "cannot write " + path.string();
        return false;
    };
    if (!write(out_dir / "DATA.DAT", archive.data.data(), archive.data.size())) return false;
    // A picture's index is its number, and its file name is made from it. A failure stops at once
    // and leaves the files written so far in place.
    for (std::size_t i = 0; i < archive.pictures.size(); ++i) {
        const auto& bmp = archive.pictures[i].bmp;
        if (!write(expected_dir / bitmap_name(static_cast<int>(i)), bmp.data(), bmp.size())) return false;
    }
    const std::string inventory = inventory_tsv(archive);
    if (!write(expected_dir / "inventory.tsv", inventory.data(), inventory.size())) return false;
    // A directory written without the plan cannot be loaded by read_sample_files, which throws
    // when chunks.tsv is absent.
    if (!with_plan) return true;
    const std::string plan = chunk_plan_tsv(archive);
    return write(out_dir / "chunks.tsv", plan.data(), plan.size());
}

SampleArchive read_sample_files(const std::filesystem::path& dir) {
    SampleArchive archive;
    archive.data = read_file(dir / "DATA.DAT");

    const std::filesystem::path inventory_path = dir / "expected" / "inventory.tsv";
    const std::vector<std::uint8_t> inventory_bytes = read_file(inventory_path);
    // The rows below point into this string, so it has to stay alive and unchanged through the
    // loop.
    const std::string inventory(inventory_bytes.begin(), inventory_bytes.end());
    for (const auto& row : table_rows(inventory, inventory_header, 8, inventory_path)) {
        const std::string name = bitmap_name(static_cast<int>(archive.pictures.size()));
        // The number must equal the count of pictures read so far, which keeps index and number
        // the same. The file opened below is the name derived from that count; the table's own
        // name is only compared with it.
        if (number_of<std::size_t>(row[0], inventory_path) != archive.pictures.size() || row[1] != name)
            throw std::runtime_error(inventory_path.string() + ": pictures out of order");
        ExpectedPicture p;
        p.chunk = number_of<int>(row[2], inventory_path);
        if (!layout_from_name(row[3], p.layout) || !method_from_name(row[4], p.method))
            throw std::runtime_error(inventory_path.string() + ": unknown layout or method");
        p.width = number_of<int>(row[5], inventory_path);
        p.height = number_of<int>(row[6], inventory_path);
        p.palette = row[7] == "-" ? -1 : number_of<int>(row[7], inventory_path);
        p.bmp = read_file(dir / "expected" / name);
        archive.pictures.push_back(std::move(p));
    }

    const std::filesystem::path plan_path = dir / "chunks.tsv";
    const std::vector<std::uint8_t> plan_bytes = read_file(plan_path);
    const std::string plan(plan_bytes.begin(), plan_bytes.end());
    for (const auto& row : table_rows(plan, plan_header, 9, plan_path)) {
        ChunkSpan s;
        s.chunk = number_of<int>(row[0], plan_path);
        s.offset = number_of<std::size_t>(row[1], plan_path);
        s.length = number_of<std::size_t>(row[2], plan_path);
        if (!layout_from_name(row[3], s.layout)) throw std::runtime_error(plan_path.string() + ": unknown layout");
        s.first_picture = number_of<int>(row[4], plan_path);
        s.picture_count = number_of<int>(row[5], plan_path);
        s.content_bytes = number_of<std::size_t>(row[6], plan_path);
        s.blocks = number_of<int>(row[7], plan_path);
        if (row[8] != "-")
            for (std::string_view name : split(row[8], ',')) {
                Feature f{};
                if (!feature_from_name(name, f))
                    throw std::runtime_error(plan_path.string() + ": unknown feature " + std::string(name));
                s.features.push_back(f);
            }
        archive.chunks.push_back(std::move(s));
    }
    return archive;
}

}  // namespace kit
