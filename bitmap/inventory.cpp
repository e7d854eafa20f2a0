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

void list_header() { put_field("number\tfile\tchunk\tlayout\tmethod\twidth\theight\tpalette\tstatus\n"); }

void list_item(const PictureFacts& facts, std::int32_t number, std::string_view file, const PictureView* picture,
               std::string_view status) {
    const bool sized = picture != nullptr;
    put_number_field(number != no_picture_number, number);
    put_field("\t");
    put_field(file);
    std::printf("\t%d\t", static_cast<int>(facts.origin.chunk));
    put_field(layout_name(facts.origin.layout));
    put_field("\t");
    put_field(method_name(facts.method));
    put_field("\t");
    put_number_field(sized, sized ? picture->width : 0);
    put_field("\t");
    put_number_field(sized, sized ? picture->height : 0);
    put_field("\t");
    put_number_field(facts.palette >= 0, facts.palette);
    put_field("\t");
    put_field(status);
    put_field("\n");
}
