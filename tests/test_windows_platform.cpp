// The Windows layer of start-up: drive-letter paths, the output folder, the
// dialog request and the console's Shift-JIS text.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "driver/options.h"
#include "platform/windows_platform.h"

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

struct FolderCase {
    const char* program_file;
    const char* folder;
};

TEST(WindowsProgramFolder, CutBehindTheLastColonOrBackslash) {
    const FolderCase cases[] = {
        {"C:\\TOOLS\\X.EXE", "C:\\TOOLS\\"},
        {"C:X.EXE", "C:"},
        {"X.EXE", ""},
        {"", ""},
        {"C:\\A/B.EXE", "C:\\"},   // "/" is no separator here
        {"C:/TOOLS/X.EXE", "C:"},
        {"\\\\server\\share\\dat2bmp.exe", "\\\\server\\share\\"},
        {"C:\\GAME\\", "C:\\GAME\\"},
        // Shift-JIS "ソ" ends in 0x5C: the search is byte by byte, so that byte counts.
        {"C:\\\x83\x5C" "X.EXE", "C:\\\x83\x5C"},
    };
    for (const FolderCase& c : cases) {
        EXPECT_EQ(windows_folder_of(c.program_file), c.folder) << "program file \"" << c.program_file << '"';
    }
}

TEST(WindowsProgramFolder, IsTheFolderOfTheRunningFile) {
    const std::string file = running_program_file();
    ASSERT_FALSE(file.empty());
    ASSERT_GE(file.size(), 3u);
    EXPECT_EQ(file[1], ':') << file;  // a full path with its drive
    EXPECT_EQ(file.rfind(".exe") + 4, file.size()) << file;

    // A buffer far too small at first grows until the whole path fits.
    for (const DWORD first_capacity : {1u, 2u, 7u, static_cast<unsigned>(file.size()), 32768u}) {
        EXPECT_EQ(running_program_file(first_capacity), file) << "first capacity " << first_capacity;
    }

    char bare_name[] = "dat2bmp_tests.exe";  // what a start from the search path may give
    char* argv[] = {bare_name, nullptr};
    const std::string folder = program_folder(1, argv);
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(folder.back() == '\\' || folder.back() == ':') << folder;
    EXPECT_EQ(file.substr(0, folder.size()), folder);
    EXPECT_EQ(file.find_first_of(":\\", folder.size()), std::string::npos) << file;

    // The folder really holds the running file.
    std::FILE* self = std::fopen((folder + file.substr(folder.size())).c_str(), "rb");
    EXPECT_NE(self, nullptr);
    if (self != nullptr) std::fclose(self);
}

TEST(WindowsArchiveDialog, RequestAsksForDataDatWithTheShiftJisFilter) {
    char file_name[256] = {};
    const OPENFILENAMEA request = archive_dialog_request(file_name, sizeof file_name);
    EXPECT_EQ(request.lStructSize, sizeof(OPENFILENAMEA));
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

    static const unsigned char expected_filter[] = {
        0x83, 0x5C, 0x83, 0x8B, 0x83, 0x78, 0x83, 0x8A, 0x83, 0x49, 0x82, 0xCC, 0x89, 0xE6, 0x91, 0x9C,
        0x83, 0x74, 0x83, 0x40, 0x83, 0x43, 0x83, 0x8B, 0x00, 'D',  'A',  'T',  'A',  '.',  'D',  'A',
        'T',  0x00, 0x00,
    };
    ASSERT_EQ(archive_dialog_filter_bytes, sizeof expected_filter);
    EXPECT_EQ(request.lpstrFilter, archive_dialog_filter);
    EXPECT_EQ(std::memcmp(request.lpstrFilter, expected_filter, sizeof expected_filter), 0);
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
