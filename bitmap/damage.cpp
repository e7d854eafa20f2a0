/*
 * Turns a kind of damage into the words shown to the user: a fixed phrase, and behind it the
 * sector number where the kind is an unreadable sector.
 */
#include "bitmap/damage.h"

std::string_view damage_phrase(Damage damage) {
    switch (damage) {
        case Damage::block_data_ends_early: return "block data ends early";
        case Damage::block_too_large: return "block too large";
        case Damage::pair_table_overrun: return "pair table runs past code 255";
        case Damage::pair_stack_overflow: return "pair expansion too deep";
        case Damage::record_outside_block: return "record outside its block";
        case Damage::table_outside_block: return "picture table outside its block";
        case Damage::directory_outside_chunk: return "directory outside its chunk";
        case Damage::picture_too_large: return "picture too large";
        case Damage::no_palette_number: return "no palette number";
        case Damage::unreadable_sector: return "unreadable sector";
    }
    // Reached only by a value outside the enumerators; every named kind returns from the switch.
    return "damaged";
}

std::string damage_text(Damage damage, std::int64_t sector) {
    std::string text(damage_phrase(damage));
    // For any other kind `sector` has no effect on the text.
    if (damage == Damage::unreadable_sector) {
        text += ' ';
        text += std::to_string(sector);
    }
    return text;
}
