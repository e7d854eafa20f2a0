// Damaged archive data: what can go wrong with an item. The output layer
// reports each damaged item with one line on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class Damage : std::uint8_t {
    block_data_ends_early,
    block_too_large,
    pair_table_overrun,
    pair_stack_overflow,
    record_outside_block,
    table_outside_block,
    directory_outside_chunk,
    picture_too_large,
    no_palette_number,
    unreadable_sector,  // its block takes bytes from a sector the disc image cannot vouch for
};

// The fixed phrase for a kind of damage, as printed and as listed in the README.
std::string_view damage_phrase(Damage damage);

// The phrase as printed and listed: an unreadable sector's with its number
// ("unreadable sector 1234"), every other as damage_phrase gives it.
std::string damage_text(Damage damage, std::int64_t sector);
