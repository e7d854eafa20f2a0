/*
 * Prints the table's heading and then one row for each call, taking all but number and status from
 * the shared run, which must be filled in first.
 */
#include "driver/inventory.h"

#include <cstdio>

#include "driver/damage.h"
#include "driver/shared_state.h"

namespace {

// Writes by length, since a string_view need not end in a zero byte.
void put_field(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void put_number_field(bool known, long value) {
    if (known) {
        std::printf("%ld", value);
    } else {
        put_field("-");
    }
}

}  // namespace

void list_header() { put_field("number\tchunk\tlayout\tmethod\twidth\theight\tpalette\tstatus\n"); }

void list_picture(std::int32_t number, bool sized, std::string_view status) {
    // The order of fields must match list_header.
    put_number_field(number != no_picture_number, number);
    std::printf("\t%d\t", run.chunk_number);
    put_field(run.facts.layout);
    put_field("\t");
    put_field(run.facts.method);
    put_field("\t");
    put_number_field(sized, run.picture_width);
    put_field("\t");
    put_number_field(sized, run.picture_height);
    put_field("\t");
    // Palette 0 prints as a number; a negative one gives "-".
    put_number_field(run.facts.palette >= 0, run.facts.palette);
    put_field("\t");
    put_field(status);
    put_field("\n");
}
