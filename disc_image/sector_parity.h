// The error detection and correction bytes of a raw 2352-byte CD-ROM data
// sector, for sectors the tool rewrites: the EDC (a 32-bit CRC) and the two
// layers of Reed-Solomon product code parity, P over columns and Q over
// diagonals of the sector's bytes 12..2075, as ECMA-130 lays them out.
// A rewritten sector whose parity were left stale would read as damaged
// on every drive and emulator that checks it.
#pragma once

#include <cstdint>
#include <span>

inline constexpr std::size_t sector_parity_raw_bytes = 2352;

// The EDC of `bytes`: a CRC of polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1,
// bits least significant first, starting from zero, no final inversion.
// Folded with carry-less multiplication where the processor has it.
std::uint32_t sector_edc(std::span<const std::uint8_t> bytes);
// The same from the byte-wise tables alone, as processors without it run.
std::uint32_t sector_edc_by_tables(std::span<const std::uint8_t> bytes);

// Fills in a Mode 1 sector's EDC (over bytes 0..2063, stored at 2064), the
// eight zero bytes behind it, then its P and Q parity. Sync, header and
// user data are taken as they stand.
void seal_mode1_sector(std::span<std::uint8_t, sector_parity_raw_bytes> sector);

// Fills in a Mode 2 Form 1 sector's EDC (over subheader and user data,
// bytes 16..2071, stored at 2072), then P and Q parity computed with the
// four header bytes taken as zero; the header itself is left as it is.
void seal_mode2_form1_sector(std::span<std::uint8_t, sector_parity_raw_bytes> sector);

// Only the P and Q parity (bytes 2076..2351), from bytes 12..2075 as they
// stand, EDC included: for a sector whose parity alone was taken out and
// must come back exactly as it was. Mode 2 Form 1 takes the header as zero
// for the parity and leaves it as it is.
void fill_mode1_parity(std::span<std::uint8_t, sector_parity_raw_bytes> sector);
void fill_mode2_form1_parity(std::span<std::uint8_t, sector_parity_raw_bytes> sector);

// Writes the 12-byte sync pattern (00, ten FF, 00) at the sector's start.
void restore_sync(std::span<std::uint8_t, sector_parity_raw_bytes> sector);

// Whether the stored EDC matches the sector's bytes.
bool mode1_edc_holds(std::span<const std::uint8_t, sector_parity_raw_bytes> sector);
bool mode2_form1_edc_holds(std::span<const std::uint8_t, sector_parity_raw_bytes> sector);
