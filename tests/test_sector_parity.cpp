// The tool's EDC and P/Q parity for rewritten raw sectors, against the
// kit's independent coder on random sectors of both data forms, and the
// EDC checks telling a sound sector from one with a single changed byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "disc_image/sector_parity.h"
#include "kit/disc_image_writer.h"
#include "kit/prng.h"
#include "raw_sector_check.h"

namespace {

using raw_sector_check::Sector;
using raw_sector_check::kit_finds_sector_sound;

struct ModeCase {
    const char* name;
    kit::SectorMode mode;
    void (*seal)(std::span<std::uint8_t, 2352>);
    void (*fill_parity)(std::span<std::uint8_t, 2352>);
    bool (*edc_holds)(std::span<const std::uint8_t, 2352>);
    std::size_t data_at;
};

const ModeCase mode_cases[] = {
    {"mode1", kit::SectorMode::mode1, seal_mode1_sector, fill_mode1_parity, mode1_edc_holds, 16},
    {"mode2_form1", kit::SectorMode::mode2_form1, seal_mode2_form1_sector, fill_mode2_form1_parity, mode2_form1_edc_holds, 24},
};

Sector kit_sector(const std::vector<std::uint8_t>& user, std::uint32_t address, kit::SectorMode mode) {
    Sector sector{};
    kit::raw_sector(user, address, mode, sector);
    return sector;
}

TEST(SectorParity, EdcMatchesKitOnRandomLengths) {
    kit::Prng prng{7};
    // Lengths around the folding's block and four-block steps, at every
    // alignment: the folded CRC and the table-only one against the kit's.
    const std::vector<std::uint8_t> pool = prng.bytes(5100);
    for (std::size_t length : {0u, 1u, 3u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 63u, 64u, 127u, 128u, 129u, 143u, 144u,
                               255u, 2056u, 2064u, 5000u}) {
        for (std::size_t offset = 0; offset < 16; ++offset) {
            const std::span<const std::uint8_t> bytes = std::span(pool).subspan(offset, length);
            const std::uint32_t expected = kit::sector_edc(bytes);
            EXPECT_EQ(sector_edc(bytes), expected) << length << " at " << offset;
            EXPECT_EQ(sector_edc_by_tables(bytes), expected) << length << " at " << offset;
        }
    }
    // The check value of the CRC: its code word (data then the CRC, least
    // significant byte first) leaves a zero CRC.
    std::vector<std::uint8_t> word = prng.bytes(100);
    const std::uint32_t edc = sector_edc(word);
    for (int i = 0; i < 4; ++i) word.push_back(static_cast<std::uint8_t>(edc >> (8 * i)));
    EXPECT_EQ(sector_edc(word), 0u);
}

TEST(SectorParity, SealedSectorsEqualKitSectors) {
    kit::Prng prng{19};
    for (const ModeCase& c : mode_cases) {
        for (int round = 0; round < 200; ++round) {
            const std::uint32_t address = static_cast<std::uint32_t>(prng.next() % 330000);
            const std::vector<std::uint8_t> user = round == 0 ? std::vector<std::uint8_t>(2048, 0) : prng.bytes(2048);
            const Sector expected = kit_sector(user, address, c.mode);
            // Every byte the seal computes scrambled first: EDC, the zero
            // bytes (Mode 1) and all parity.
            Sector sector = expected;
            const std::vector<std::uint8_t> noise = prng.bytes(2352);
            const std::size_t edc_at = c.mode == kit::SectorMode::mode1 ? 2064 : 2072;
            std::copy(noise.begin() + static_cast<std::ptrdiff_t>(edc_at), noise.end(),
                      sector.begin() + static_cast<std::ptrdiff_t>(edc_at));
            std::fill_n(sector.begin(), 12, std::uint8_t{0x55});
            restore_sync(sector);
            c.seal(sector);
            ASSERT_EQ(sector, expected) << c.name << " round " << round;
            ASSERT_TRUE(c.edc_holds(sector)) << c.name;
            ASSERT_TRUE(kit_finds_sector_sound(sector)) << c.name;
        }
    }
}

// As a CHD reader restores a frame whose parity was taken out: only the
// parity is computed; the bytes it is computed over stay as they are, a
// wrong EDC included, so that the EDC check still finds that sector.
TEST(SectorParity, ParityAloneComesBackAndLeavesTheRestAsItStood) {
    kit::Prng prng{31};
    for (const ModeCase& c : mode_cases) {
        for (int round = 0; round < 100; ++round) {
            const std::uint32_t address = static_cast<std::uint32_t>(prng.next() % 330000);
            const std::vector<std::uint8_t> user = round == 0 ? std::vector<std::uint8_t>(2048, 0xFF) : prng.bytes(2048);
            const Sector expected = kit_sector(user, address, c.mode);
            Sector sector = expected;
            const std::vector<std::uint8_t> noise = prng.bytes(2352 - 2076);
            std::copy(noise.begin(), noise.end(), sector.begin() + 2076);
            c.fill_parity(sector);
            ASSERT_EQ(sector, expected) << c.name << " round " << round;
        }
        Sector sector = kit_sector(prng.bytes(2048), 777, c.mode);
        const std::size_t edc_at = c.mode == kit::SectorMode::mode1 ? 2064 : 2072;
        sector[edc_at + 1] ^= 0x40;
        const Sector before = sector;
        c.fill_parity(sector);
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + 2076, sector.begin())) << c.name;
        EXPECT_FALSE(c.edc_holds(sector)) << c.name;
    }
}

TEST(SectorParity, OneFlippedByteFailsBothChecks) {
    kit::Prng prng{23};
    for (const ModeCase& c : mode_cases) {
        for (std::size_t offset : {c.data_at, c.data_at + 1000, c.data_at + 2047}) {
            Sector sector = kit_sector(prng.bytes(2048), 1234, c.mode);
            ASSERT_TRUE(c.edc_holds(sector));
            ASSERT_TRUE(kit_finds_sector_sound(sector));
            sector[offset] ^= 0x10;
            EXPECT_FALSE(c.edc_holds(sector)) << c.name << " byte " << offset;
            EXPECT_FALSE(kit_finds_sector_sound(sector)) << c.name << " byte " << offset;
            // Sealed again, it is sound: the parity follows the new data.
            c.seal(sector);
            EXPECT_TRUE(kit_finds_sector_sound(sector)) << c.name;
        }
        // Changed parity alone leaves the EDC sound but not the kit's check.
        Sector sector = kit_sector(prng.bytes(2048), 99, c.mode);
        sector[2300] ^= 1;
        EXPECT_TRUE(c.edc_holds(sector)) << c.name;
        EXPECT_FALSE(kit_finds_sector_sound(sector)) << c.name;
    }
}

TEST(SectorParity, Mode2SealKeepsHeaderAndSubheader) {
    kit::Prng prng{29};
    Sector sector = kit_sector(prng.bytes(2048), 4500, kit::SectorMode::mode2_form1);
    const Sector before = sector;
    std::fill_n(sector.begin() + 24, 2048, std::uint8_t{0xA5});
    seal_mode2_form1_sector(sector);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 24, sector.begin()));
    EXPECT_TRUE(kit_finds_sector_sound(sector));
}

}  // namespace
