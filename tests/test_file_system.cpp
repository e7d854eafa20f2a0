// The file operations every part of the tool goes through, on names with
// spaces and characters outside any ANSI code page, and the rule that keeps
// a console window open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console_window.h"
#include "platform/file_system.h"
#include "test_support.h"

using namespace test_support;

namespace {

#ifdef _WIN32
constexpr const char* separator = "\\";
#else
constexpr const char* separator = "/";
#endif

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path path_of(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool write_text(const std::string& path, const std::string& text) {
    std::FILE* file = open_file(path, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

std::string read_text(const std::string& path) {
    std::FILE* file = open_file(path, "rb");
    if (file == nullptr) return "(cannot be opened)";
    std::string text;
    int c;
    while ((c = std::fgetc(file)) != EOF) text.push_back(static_cast<char>(c));
    std::fclose(file);
    return text;
}

}  // namespace

TEST(FileSystem, FoldersAndFilesWithAnyName) {
    TempFolder temp;
    for (const std::string name : {"plain", "with spaces", "ディスク Ω", "ピクチャ Ω", "ソフト"}) {
        const std::string folder = utf8_of(temp.path) + separator + name;
        ASSERT_FALSE(is_folder(folder)) << name;
        ASSERT_TRUE(make_folder(folder)) << name;
        EXPECT_FALSE(make_folder(folder)) << name << ": made twice";
        EXPECT_TRUE(is_folder(folder)) << name;
        EXPECT_FALSE(is_regular_file(folder)) << name;
        // Seen from outside under the same name: the name was not mangled on the way.
        EXPECT_TRUE(std::filesystem::is_directory(path_of(folder))) << name;

        const std::string file = folder + separator + "DATA 日本.BMP";
        ASSERT_TRUE(write_text(file, "first")) << name;
        EXPECT_TRUE(is_regular_file(file)) << name;
        EXPECT_FALSE(is_folder(file)) << name;
        EXPECT_EQ(read_text(file), "first");

        // A rename onto an existing file replaces it whole.
        const std::string temporary = folder + separator + "ソ.tmp";
        ASSERT_TRUE(write_text(temporary, "second")) << name;
        EXPECT_TRUE(replace_file(temporary, file)) << name;
        EXPECT_EQ(read_text(file), "second");
        EXPECT_FALSE(is_regular_file(temporary)) << name;

        const auto names = folder_entry_names(folder);
        ASSERT_TRUE(names.has_value()) << name;
        EXPECT_EQ(*names, std::vector<std::string>{"DATA 日本.BMP"});

        EXPECT_TRUE(remove_file(file)) << name;
        EXPECT_FALSE(is_regular_file(file)) << name;
        EXPECT_FALSE(remove_file(file)) << name << ": removed twice";
        EXPECT_EQ(folder_entry_names(folder), std::vector<std::string>{});
    }
}

TEST(FileSystem, MissingThingsAreNeither) {
    TempFolder temp;
    const std::string missing = utf8_of(temp.path) + separator + "無い";
    EXPECT_FALSE(is_folder(missing));
    EXPECT_FALSE(is_regular_file(missing));
    EXPECT_FALSE(is_folder(""));
    EXPECT_FALSE(is_regular_file(""));
    EXPECT_EQ(open_file(missing, "rb"), nullptr);
    EXPECT_FALSE(folder_entry_names(missing).has_value());
    EXPECT_FALSE(replace_file(missing, missing + "2"));
    EXPECT_FALSE(make_folder(missing + separator + "a"));  // its parent is missing
}

TEST(FileSystem, EntryFoundInAnyCaseTheExactSpellingFirst) {
    const struct {
        std::vector<std::string> entries;
        const char* found;  // nullptr: none
    } cases[] = {
        {{"data.dat"}, "data.dat"},
        {{"Data.Dat", "other"}, "Data.Dat"},
        {{"DATA.DAT"}, "DATA.DAT"},
        {{"DATA.DAT.bak", "DATA.DA", "DATA_DAT"}, nullptr},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        TempFolder temp;
        const std::string folder = utf8_of(temp.path);
        for (const std::string& entry : c.entries) ASSERT_TRUE(write_text(folder + separator + entry, "x"));
        const std::optional<std::string> found = find_entry_in_any_case(folder, "DATA.DAT");
        if (c.found == nullptr) {
            EXPECT_FALSE(found.has_value()) << *found;
        } else {
            EXPECT_EQ(found, std::optional<std::string>(c.found));
        }
    }
#ifndef _WIN32
    // Where names differ by case, the exact one wins over any other spelling.
    for (const std::vector<std::string>& entries : {std::vector<std::string>{"data.dat", "DATA.DAT", "Data.dat"},
                                                   std::vector<std::string>{"DATA.DAT", "data.dat"}}) {
        TempFolder temp;
        const std::string folder = utf8_of(temp.path);
        for (const std::string& entry : entries) ASSERT_TRUE(write_text(folder + "/" + entry, "x"));
        EXPECT_EQ(find_entry_in_any_case(folder, "DATA.DAT"), std::optional<std::string>("DATA.DAT"));
    }
#endif
}

TEST(ConsolePath, AnAsciiPathKeepsItsBytes) {
    for (const std::string path : {"", "C:\\DATA.DAT", "x:\\GAME x y\\DATA.DAT", "/tmp/a b/DATA.DAT"}) {
        EXPECT_EQ(console_path(path), path);
    }
}

TEST(ConsoleWindow, WaitsOnlyWhenAloneOnAConsoleAllThreeStreamsShow) {
    const struct {
        ConsoleFacts facts;
        bool closes;
    } cases[] = {
        {{1, true, true, true}, true},     // double-click, or a file dropped on the program
        {{2, true, true, true}, false},    // started from a console other programs share
        {{3, true, true, true}, false},
        {{0, false, false, false}, false}, // no console at all
        {{0, true, true, true}, false},
        {{1, false, true, true}, false},   // standard input redirected (as the tests do)
        {{1, true, false, true}, false},   // output into a file or a pipe
        {{1, true, true, false}, false},
        {{1, false, false, false}, false}, // Wine from a terminal, every stream redirected
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_closes_with_process(c.facts), c.closes)
            << "processes " << c.facts.processes_on_console << ", console streams " << c.facts.input_is_console
            << c.facts.output_is_console << c.facts.error_is_console;
    }
}
