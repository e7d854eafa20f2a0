// The decoded images of the sample's blocks: split pictures, plain pictures
// and picture sets laid out as the format reads them, with junk from the
// random source in every byte that is not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit/picture_content.h"
#include "kit/prng.h"

namespace kit {

using Bytes = std::vector<std::uint8_t>;

// One picture element as it goes into a block: the pixels, and the height its
// field declares (the right part of a split picture may declare another one).
struct ElementData {
    const Picture* picture = nullptr;
    int height_field = 0;
};

// A split picture: left and right part of one height; the right part's
// element holds rows for the left part's height, whatever it declares.
struct SplitParts {
    Picture left;
    Picture right;
    int right_height_field = 0;
    Palette palette{};
};

void put16(Bytes& b, std::size_t at, unsigned value);
// An offset slot: three offset bytes and a byte that is never read.
void put_slot(Bytes& b, std::size_t at, std::size_t offset, Prng& rng);

// Split block: junk, the palette at 24, the part table at 536 (count and
// spare bytes junk), the two parts in either order (`right_first` tells
// which) with junk around them. With `ends_with_pixels` the block ends with
// the last part's last rows, made equal.
Bytes split_block_bytes(Prng& rng, SplitParts& parts, bool ends_with_pixels, bool& right_first);
// Plain block: flag at 4, palette at 8, the picture at the flag's place.
Bytes plain_block_bytes(Prng& rng, Picture& picture, const Palette& palette, std::uint8_t flag, bool ends_with_pixels);
// Picture-set-like block: slots at 0 and 4 to a palette table and a picture
// table, both followed by their elements in shuffled order; the tables'
// count fields hold the values given.
Bytes set_block_bytes(Prng& rng, std::vector<ElementData>& pictures, const std::vector<Palette>& palettes,
                      unsigned picture_count_field, unsigned palette_count_field, bool ends_with_pixels);

}  // namespace kit
