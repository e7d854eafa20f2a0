// The block decoder of commit c933c71, for the benchmarks alone (see
// old_decoder.cpp): same arguments, results and faults as decode_block.
#pragma once

#include <span>

#include "decode/decode_block.h"

DecodedBlock old_decode_block(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination);
