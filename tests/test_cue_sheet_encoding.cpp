// Cue sheets in the encoding a Japanese tool writes them in: Shift-JIS file
// names read when the sheet is no UTF-8 and the files are there under that
// reading.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "disc_image/cue_sheet.h"
#include "disc_image/shift_jis.h"

namespace {

TEST(ShiftJis, CharactersOfEveryKindBecomeUtf8) {
    const struct {
        const char* shift_jis;
        const char* utf8;
    } cases[] = {
        {"\x83\x51\x81\x5B\x83\x80.bin", "ゲーム.bin"},
        {"C:\\\x83\x73\x83\x4E\x83\x60\x83\x83 \x83\xB6", "C:\\ピクチャ Ω"},  // "\" stays the separator
        {"\x88\x9F\x98\x9F\xEA\xA4", "亜弌熙"},                             // the first of both kanji levels, the last
        {"\xB1\xB2\xDF", "ｱｲﾟ"},                                             // half-width katakana
        {"\x87\x40\xFA\x40\xFC\x4B", "①ⅰ黑"},                           // NEC and IBM extensions
        {"\x81\x5F\x81\x60", "＼～"},
        {"plain.bin", "plain.bin"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shift_jis_to_utf8(c.shift_jis), std::optional<std::string>(c.utf8)) << c.utf8;
    }
}

TEST(ShiftJis, BytesThatAreNoCharacterAreRefused) {
    for (const char* bytes : {"\x83", "a\x83", "\x80", "\xA0", "\xFD\x40", "\x83\x20", "\x83\xFD", "\x85\x40",
                              "\xF0\x40" /* user-defined */}) {
        EXPECT_EQ(shift_jis_to_utf8(bytes), std::nullopt) << testing::PrintToString(std::string(bytes));
    }
}

TEST(ShiftJis, Utf8IsToldFromOtherBytes) {
    for (const char* text : {"", "FILE \"game.bin\" BINARY", "ゲーム", "Ω", "\xF0\x9F\x98\x80"}) {
        EXPECT_TRUE(is_utf8(text)) << text;
    }
    for (const char* text : {"\x83\x51\x81\x5B", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                             "\xE3\x82", "\x80", "\xFF"}) {
        EXPECT_FALSE(is_utf8(text)) << testing::PrintToString(std::string(text));
    }
}

const char* const shift_jis_sheet =
    "FILE \"\x83\x51\x81\x5B\x83\x80.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
    "FILE \"\x89\xB9\x8A\x79.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n";

CueSheet names_read(const std::string& text, const std::set<std::string>& files) {
    CueSheet sheet;
    std::string reason;
    EXPECT_TRUE(parse_cue_sheet(text, sheet, reason)) << reason;
    read_names_in_sheet_encoding(text, sheet, [&](const std::string& name) { return files.count(name) > 0; });
    return sheet;
}

TEST(CueSheetEncoding, ShiftJisNamesAreReadWhenTheirFilesAreThere) {
    const CueSheet sheet = names_read(shift_jis_sheet, {"ゲーム.bin", "音楽.bin"});
    EXPECT_EQ(sheet.files, (std::vector<std::string>{"ゲーム.bin", "音楽.bin"}));
}

TEST(CueSheetEncoding, OtherwiseTheNamesAreNotTakenForShiftJis) {
    const std::vector<std::string> as_written = {"\x83\x51\x81\x5B\x83\x80.bin", "\x89\xB9\x8A\x79.bin"};
    // One of the files is missing under the Shift-JIS reading: the sheet is
    // in another code page, or the files are not there at all.
    const CueSheet sheet = names_read(shift_jis_sheet, {"ゲーム.bin"});
#ifdef _WIN32
    // The system's ANSI code page reads them, whatever it is (not Shift-JIS
    // unless the system is Japanese, where the files would have been found).
    ASSERT_EQ(sheet.files.size(), 2u);
    EXPECT_TRUE(is_utf8(sheet.files[0]) && is_utf8(sheet.files[1]));
#else
    EXPECT_EQ(sheet.files, as_written);  // the bytes a POSIX file name may hold
#endif
    // A UTF-8 sheet is never read otherwise, found or not.
    EXPECT_EQ(names_read("FILE \"ゲーム.bin\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n", {}).files,
              std::vector<std::string>{"ゲーム.bin"});
}

}  // namespace
