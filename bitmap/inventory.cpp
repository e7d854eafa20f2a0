#include "bitmap/inventory.h"

#include <cstdio>

namespace {

void put_field(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void put_number_field(bool known, long value) {
    if (known) {
        std::printf("%ld", value);
    } else {
        put_field("-");
    }
}

}  // namespace

// The table leaves in large blocks: a Windows console takes each write
// about as long as a whole block. Flushed at the end and before every line
// to standard error.
constexpr std::size_t table_buffer_bytes = 64 * 1024;

void list_header() {
    std::setvbuf(stdout, nullptr, _IOFBF, table_buffer_bytes);
    put_field("number\tfile\tchunk\tlayout\tmethod\twidth\theight\tpalette\tstatus\n");
}

void list_item(const PictureFacts& facts, std::int32_t number, std::string_view file, bool sized,
               std::string_view status) {
    put_number_field(number != no_picture_number, number);
    put_field("\t");
    put_field(file);
    std::printf("\t%d\t", static_cast<int>(facts.origin.chunk));
    put_field(layout_name(facts.origin.layout));
    put_field("\t");
    put_field(method_name(facts.method));
    put_field("\t");
    put_number_field(sized, run.picture_width);
    put_field("\t");
    put_number_field(sized, run.picture_height);
    put_field("\t");
    put_number_field(facts.palette >= 0, facts.palette);
    put_field("\t");
    put_field(status);
    put_field("\n");
}
