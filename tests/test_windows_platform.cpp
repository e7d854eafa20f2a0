// The Windows layer of start-up: the archive argument, the output folder, the
// dialog request and the console's Shift-JIS text.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/options.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "platform/wide_text.h"
#include "platform/windows_platform.h"
#include "test_support.h"

namespace {

struct DriveCase {
    const char* argument;
    const char* path;
};

TEST(WindowsArchivePath, OnlyTheArgumentsFirstCharacterNamesTheDrive) {
    const DriveCase cases[] = {
        {"E", "E:\\DATA.DAT"},       {"e:", "e:\\DATA.DAT"},  {"E:\\GAME", "E:\\DATA.DAT"},
        {"d", "d:\\DATA.DAT"},       {"Q", "Q:\\DATA.DAT"},   {"7zip", "7:\\DATA.DAT"},
        {"", ""},
        {"Ω", "Ω:\\DATA.DAT"},  // a character of several bytes is taken whole
    };
    for (const DriveCase& c : cases) {
        EXPECT_EQ(drive_letter_archive_path(c.argument), c.path) << "argument \"" << c.argument << '"';
    }
}

TEST(WindowsArchivePath, ChoiceTakesTheFirstArgumentAndIgnoresTheRest) {
    char program[] = "C:\\TOOLS\\DAT2BMP.EXE";
    char first[] = "g:";
    char second[] = "H:\\OTHER";
    char* argv[] = {program, first, second, nullptr};
    std::string path = "left over";
    EXPECT_EQ(choose_archive_path(parse_options(3, argv).options.archive_argument, path), ArchiveChoice::chosen);
    EXPECT_EQ(path, "g:\\DATA.DAT");

    char empty[] = "";
    char* empty_argv[] = {program, empty, nullptr};
    EXPECT_EQ(choose_archive_path(parse_options(2, empty_argv).options.archive_argument, path),
              ArchiveChoice::chosen);
    EXPECT_EQ(path, "");
}

// A folder holding the sample archive under a name no ANSI code page has whole.
struct ArchiveFolder {
    test_support::TempFolder temp;
    std::string folder;
    explicit ArchiveFolder(const char* archive_name) {
        const std::u8string base = temp.path.u8string();
        folder = std::string(base.begin(), base.end()) + "\\ディスク Ω";
        EXPECT_TRUE(make_folder(folder));
        std::FILE* file = open_file(folder + "\\" + archive_name, "wb");
        EXPECT_NE(file, nullptr);
        if (file != nullptr) std::fclose(file);
    }
};

// A file and a folder under a drive letter's names in the working folder,
// removed at the end.
struct WorkingFolderEntries {
    WorkingFolderEntries() {
        std::FILE* file = open_file("e", "wb");
        if (file != nullptr) std::fclose(file);
        make_folder("q:");  // cannot be made: names the drive
        make_folder("ab");
        file = open_file("ab\\DATA.DAT", "wb");
        if (file != nullptr) std::fclose(file);
    }
    ~WorkingFolderEntries() {
        remove_file("e");
        remove_file("ab\\DATA.DAT");
        RemoveDirectoryW(L"ab");
    }
};

TEST(WindowsArchivePath, AnExistingFileLongerThanADriveLetterIsTheArchive) {
    ArchiveFolder archive("DATA.DAT");
    WorkingFolderEntries entries;
    ASSERT_TRUE(is_regular_file("e"));
    const std::string file = archive.folder + "\\DATA.DAT";
    const struct {
        std::string argument;
        std::string path;
    } cases[] = {
        {file, file},                                 // typed, scripted or dropped
        {archive.folder, "C:\\DATA.DAT"},             // a folder: the drive letter first
        {archive.folder + "\\missing.dat", "C:\\DATA.DAT"},
        {"e", "e:\\DATA.DAT"},                        // a file of that name lies here
        {"e:", "e:\\DATA.DAT"},
        {"ab", "a:\\DATA.DAT"},
    };
    for (const auto& c : cases) {
        // The temporary folder may lie on another drive than C:.
        std::string want = c.path;
        if (want == "C:\\DATA.DAT") want[0] = c.argument[0];
        EXPECT_EQ(archive_path_for_argument(c.argument.c_str()), want) << c.argument;
    }
}

TEST(WindowsArchivePath, AFolderHoldingTheArchiveInAnyCaseIsTheLastChoice) {
    ArchiveFolder lower("data.dat");
    ArchiveFolder other("other.dat");
    WorkingFolderEntries entries;
    const struct {
        std::string argument;
        std::optional<std::string> path;
    } cases[] = {
        {lower.folder, lower.folder + "\\data.dat"},
        {lower.folder + "\\", lower.folder + "\\data.dat"},
        {lower.folder + "\\data.dat", std::nullopt},  // a file, not a folder
        {other.folder, std::nullopt},
        {other.folder + "\\missing", std::nullopt},
        {"ab", std::nullopt},                        // a drive letter, whatever the folder holds
    };
    for (const auto& c : cases) {
        EXPECT_EQ(archive_in_named_folder(c.argument.c_str()), c.path) << c.argument;
    }
}

struct FolderCase {
    const wchar_t* program_file;
    const char* folder;  // UTF-8
};

TEST(WindowsProgramFolder, CutBehindTheLastColonOrBackslash) {
    const FolderCase cases[] = {
        {L"C:\\TOOLS\\X.EXE", "C:\\TOOLS\\"},
        {L"C:X.EXE", "C:"},
        {L"X.EXE", ""},
        {L"", ""},
        {L"C:\\A/B.EXE", "C:\\"},   // "/" is no separator here
        {L"C:/TOOLS/X.EXE", "C:"},
        {L"\\\\server\\share\\dat2bmp.exe", "\\\\server\\share\\"},
        {L"C:\\GAME\\", "C:\\GAME\\"},
        // "ソ" is 0x83 0x5C in code page 932, whose second byte is "\"; as a
        // wide character it is one character and no separator.
        {L"C:\\ソX.EXE", "C:\\"},
        {L"C:\\ソフト Ω\\dat2bmp.exe", "C:\\ソフト Ω\\"},
    };
    for (const FolderCase& c : cases) {
        EXPECT_EQ(windows_folder_of(c.program_file), c.folder) << "program file \"" << narrow(c.program_file) << '"';
    }
}

TEST(WindowsProgramFolder, IsTheFolderOfTheRunningFile) {
    const std::wstring wide_file = running_program_file();
    const std::string file = narrow(wide_file);
    ASSERT_FALSE(file.empty());
    ASSERT_GE(file.size(), 3u);
    EXPECT_EQ(file[1], ':') << file;  // a full path with its drive
    EXPECT_EQ(file.rfind(".exe") + 4, file.size()) << file;

    // A buffer far too small at first grows until the whole path fits.
    for (const DWORD first_capacity : {1u, 2u, 7u, static_cast<unsigned>(wide_file.size()), 32768u}) {
        EXPECT_EQ(running_program_file(first_capacity), wide_file) << "first capacity " << first_capacity;
    }

    char bare_name[] = "dat2bmp_tests.exe";  // what a start from the search path may give
    char* argv[] = {bare_name, nullptr};
    const std::string folder = program_folder(1, argv);
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(folder.back() == '\\' || folder.back() == ':') << folder;
    EXPECT_EQ(file.substr(0, folder.size()), folder);
    EXPECT_EQ(file.find_first_of(":\\", folder.size()), std::string::npos) << file;

    // The folder really holds the running file.
    std::FILE* self = open_file(folder + file.substr(folder.size()), "rb");
    EXPECT_NE(self, nullptr);
    if (self != nullptr) std::fclose(self);
}

TEST(WindowsArchiveDialog, RequestAsksForDataDatWithTheJapaneseFilter) {
    wchar_t file_name[256] = {};
    const OPENFILENAMEW request = archive_dialog_request(file_name, 256);
    EXPECT_EQ(request.lStructSize, sizeof(OPENFILENAMEW));
    EXPECT_EQ(request.hwndOwner, nullptr);
    EXPECT_EQ(request.hInstance, nullptr);
    EXPECT_EQ(request.lpstrCustomFilter, nullptr);
    EXPECT_EQ(request.nFilterIndex, 1u);
    EXPECT_EQ(request.lpstrFile, file_name);
    EXPECT_EQ(request.nMaxFile, 256u);
    EXPECT_EQ(request.lpstrFileTitle, nullptr);
    EXPECT_EQ(request.lpstrInitialDir, nullptr);
    EXPECT_EQ(request.lpstrTitle, nullptr);
    EXPECT_EQ(request.lpstrDefExt, nullptr);
    EXPECT_EQ(request.lpfnHook, nullptr);
    EXPECT_EQ(request.Flags, 0x804u);

    // The filter's text is the Shift-JIS description read as code page 932.
    static const char shift_jis_filter[] =
        "\x83\x5C\x83\x8B\x83\x78\x83\x8A\x83\x49\x82\xCC\x89\xE6\x91\x9C\x83\x74\x83\x40\x83\x43\x83\x8B"
        "\0DATA.DAT\0";
    wchar_t expected[64] = {};
    const int characters = MultiByteToWideChar(932, 0, shift_jis_filter, sizeof shift_jis_filter, expected, 64);
    ASSERT_EQ(characters, 12 + 1 + 8 + 1 + 1);
    EXPECT_EQ(request.lpstrFilter, archive_dialog_filter);
    // The specified pair first, then the disc images' pair and the list's end.
    EXPECT_EQ(std::wmemcmp(request.lpstrFilter, expected, characters - 1), 0);
    static const wchar_t images[] =
        L"Disc images (*.iso, *.cue, *.bin, *.img, *.mdf, *.chd)\0*.iso;*.cue;*.bin;*.img;*.mdf;*.chd\0";
    constexpr std::size_t image_characters = sizeof images / sizeof(wchar_t);
    ASSERT_EQ(archive_dialog_filter_characters, static_cast<std::size_t>(characters - 1) + image_characters);
    EXPECT_EQ(std::wmemcmp(request.lpstrFilter + characters - 1, images, image_characters), 0);
}

TEST(WindowsConsoleText, PathsInACodePageWithQuestionMarksForWhatItLacks) {
    const struct {
        const wchar_t* path;
        UINT code_page;
        const char* text;
    } cases[] = {
        {L"C:\\ソフト Ω\\", 932, "C:\\\x83\x5C\x83\x74\x83\x67 \x83\xB6\\"},
        {L"C:\\ピクチャ Ω", 1252, "C:\\???? ?"},
        {L"C:\\café", 1252, "C:\\caf\xE9"},
        {L"C:\\café", 932, "C:\\caf?"},  // no look-alike "e"
        {L"C:\\ソ", CP_UTF8, "C:\\\xE3\x82\xBD"},
        {L"C:\\DATA.DAT", 932, "C:\\DATA.DAT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(in_code_page(c.path, c.code_page), c.text) << narrow(c.path) << " in code page " << c.code_page;
    }
    EXPECT_EQ(widen(narrow(L"C:\\ソフト Ω\\x")), L"C:\\ソフト Ω\\x");
}

TEST(WindowsConsoleText, OutOfMemoryIsShiftJis) {
    static const unsigned char expected[] = {0x83, 0x81, 0x83, 0x82, 0x83, 0x8A, 0x82, 0xAA, 0x91, 0xAB, 0x82,
                                             0xE8, 0x82, 0xDC, 0x82, 0xB9, 0x82, 0xF1, 0x81, 0x42, '\n'};
    const std::string_view message = out_of_memory_message();
    ASSERT_EQ(message.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(message.data(), expected, sizeof expected), 0);
}

}  // namespace

#endif  // _WIN32
