// The file operations every part of the tool goes through, on names with
// spaces and characters outside any ANSI code page, and the rule that keeps
// a console window open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console_window.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "test_support.h"

using namespace test_support;

namespace {

#ifdef _WIN32
// A string and not a char, so that it can stand anywhere in a chain of + between std::string
// values.
constexpr const char* separator = "\\";
#else
constexpr const char* separator = "/";
#endif

// The text of a path as UTF-8 bytes, the form in which these tests hand names to the file
// functions. On Windows path::string() would convert to the ANSI code page instead, which cannot
// hold every name used here; u8string() gives UTF-8 on every platform, and its char8_t units are
// copied one by one.
std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The reverse of utf8_of. A path made from a plain std::string would be read in the ANSI code page
// on Windows, while a u8string is taken as UTF-8 everywhere.
std::filesystem::path path_of(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool write_text(const std::string& path, const std::string& text) {
    std::FILE* file = open_file(path, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, because buffered bytes may reach the disk, and fail to, only at this point.
    return std::fclose(file) == 0 && written;
}

std::string read_text(const std::string& path) {
    std::FILE* file = open_file(path, "rb");
    // A file that does not open gives a text no test expects, so the comparison fails and its
    // message shows why.
    if (file == nullptr) return "(cannot be opened)";
    std::string text;
    // An int, because fgetc returns EOF outside the range of a byte; in a char, the byte 0xFF
    // could be taken for the end of the file.
    int c;
    while ((c = std::fgetc(file)) != EOF) text.push_back(static_cast<char>(c));
    std::fclose(file);
    return text;
}

}  // namespace

TEST(FileSystem, FoldersAndFilesWithAnyName) {
    TempFolder temp;
    // In Shift-JIS the second byte of ソ is 0x5C, the code of the backslash. A name that passed
    // through that code page and was then searched byte by byte would be split there.
    for (const std::string name : {"plain", "with spaces", "ディスク Ω", "ピクチャ Ω", "ソフト"}) {
        const std::string folder = utf8_of(temp.path) + separator + name;
        ASSERT_FALSE(is_folder(folder)) << name;
        ASSERT_TRUE(make_folder(folder)) << name;
        // False means that no folder was made, even if one is there already, so a caller cannot
        // take the result for whether the folder exists.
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
        // The temporary file lies in the same folder as its target, so the rename stays within one
        // volume.
        ASSERT_TRUE(write_text(temporary, "second")) << name;
        EXPECT_TRUE(replace_file(temporary, file)) << name;
        EXPECT_EQ(read_text(file), "second");
        EXPECT_FALSE(is_regular_file(temporary)) << name;

        const auto names = folder_entry_names(folder);
        ASSERT_TRUE(names.has_value()) << name;
        // The list must hold this one name exactly: no entries for the folder itself or its
        // parent, and no trace of the temporary file.
        EXPECT_EQ(*names, std::vector<std::string>{"DATA 日本.BMP"});

        EXPECT_TRUE(remove_file(file)) << name;
        EXPECT_FALSE(is_regular_file(file)) << name;
        EXPECT_FALSE(remove_file(file)) << name << ": removed twice";
        // An empty folder gives an empty list, not an empty optional. That one is kept for a
        // folder that cannot be read, as the next test checks.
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
    // The target is missing as well, so the refusal can only be due to the source.
    EXPECT_FALSE(replace_file(missing, missing + "2"));
    EXPECT_FALSE(make_folder(missing + separator + "a"));  // its parent is missing
}

// The result is the spelling found on disk, not the one asked for, so it can be used to open the
// file where case matters. The fourth case guards against loose matching: a longer name, a shorter
// one, and one with another character in place of the dot.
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
            // The streamed part is evaluated only if the expectation fails, which is when found
            // has a value, so reading it here is valid.
            EXPECT_FALSE(found.has_value()) << *found;
        } else {
            EXPECT_EQ(found, std::optional<std::string>(c.found));
        }
    }
#ifndef _WIN32
    // Where names differ by case, the exact one wins over any other spelling.
    for (const std::vector<std::string>& entries : {std::vector<std::string>{"data.dat", "DATA.DAT", "Data.dat"},
                                                   std::vector<std::string>{"DATA.DAT", "data.dat"}}) {
        // The two lists create the exact spelling second and first, so taking whichever entry was
        // made first or last would fail one of them.
        TempFolder temp;
        const std::string folder = utf8_of(temp.path);
        for (const std::string& entry : entries) ASSERT_TRUE(write_text(folder + "/" + entry, "x"));
        EXPECT_EQ(find_entry_in_any_case(folder, "DATA.DAT"), std::optional<std::string>("DATA.DAT"));
    }
#endif
}

// Each call that the system refuses leaves a reason of its own: never the
// text of "no error", which is what a Windows call that sets no errno gave.
TEST(FileSystem, EveryRefusedCallTellsTheSystemsReason) {
    TempFolder temp;
    const std::string folder = utf8_of(temp.path) + separator + "ピクチャ Ω";
    ASSERT_TRUE(make_folder(folder));
    const std::string file = folder + separator + "DATA000.BMP";
    // The file inside matters: the C library's remove() deletes an empty folder on POSIX systems,
    // so an empty one might not be refused.
    const std::string in_the_way = folder + separator + "DATA001.BMP";  // a folder holding a file
    const std::string missing = folder + separator + "missing" + separator + "DATA.DAT";
    ASSERT_TRUE(write_text(file, "x"));
    ASSERT_TRUE(make_folder(in_the_way));
    ASSERT_TRUE(write_text(in_the_way + separator + "kept", "y"));

    // Each lambda returns true if its call was refused. They capture nothing, so they convert to
    // plain function pointers and get the four paths as arguments.
    const struct {
        const char* call;
        bool (*refused)(const std::string& folder, const std::string& file, const std::string& in_the_way,
                        const std::string& missing);
    } cases[] = {
        {"rename onto a folder", [](auto&, auto& f, auto& w, auto&) { return !replace_file(f, w); }},
        {"rename of a missing file", [](auto&, auto&, auto&, auto& m) { return !replace_file(m, m + "2"); }},
        {"create in a missing folder", [](auto&, auto&, auto&, auto& m) { return open_file(m, "wb") == nullptr; }},
        {"remove a missing file", [](auto&, auto&, auto&, auto& m) { return !remove_file(m); }},
        {"remove a folder as a file", [](auto&, auto&, auto& w, auto&) { return !remove_file(w); }},
        {"make a folder that exists", [](auto& d, auto&, auto&, auto&) { return !make_folder(d); }},
        {"make a folder in a missing one", [](auto&, auto&, auto&, auto& m) { return !make_folder(m); }},
        {"read a missing folder", [](auto&, auto&, auto&, auto& m) { return !folder_entry_names(m); }},
    };
    // Copied at once, because strerror may reuse its buffer in a later call.
    const std::string no_error = std::strerror(0);
    for (const auto& c : cases) {
        // Library calls do not set errno back to 0 when they succeed, so a value left by the
        // previous case could pass for this one's reason.
        errno = 0;
        ASSERT_TRUE(c.refused(folder, file, in_the_way, missing)) << c.call;
        // Saved before anything else runs, since any later library call may change errno.
        const int error = errno;
        const std::string reason = failure_reason(error);
        EXPECT_NE(error, 0) << c.call;
        EXPECT_FALSE(reason.empty()) << c.call;
        EXPECT_NE(reason, no_error) << c.call;
        // Windows ends its system messages with a line break, which would split a message that has
        // the reason in its middle.
        EXPECT_EQ(reason.find('\n'), std::string::npos) << c.call << ": " << reason;
#ifdef _WIN32
        // The C library's errno values are positive, so the sign tells the two kinds of number
        // apart.
        EXPECT_LT(error, 0) << c.call << ": the reason is the system's, not the C library's guess";
#endif
    }
    // A refused call must also leave things as they were: the source of the failed rename and the
    // file inside the folder still hold their text.
    EXPECT_EQ(read_text(file), "x");
    EXPECT_EQ(read_text(in_the_way + separator + "kept"), "y");
}

TEST(FileSystem, SameFileThroughAnyPathNeverAnother) {
    TempFolder temp;
    const std::string base = utf8_of(temp.path);
    const std::string folder = base + separator + "Disc Ω";
    ASSERT_TRUE(make_folder(folder));
    const std::string archive = folder + separator + "DATA.DAT";
    const std::string copy = base + separator + "DATA.DAT";
    ASSERT_TRUE(write_text(archive, "same bytes"));
    // The copy has the same name and the same bytes in another folder, so neither comparing names
    // nor comparing content would tell the two apart.
    ASSERT_TRUE(write_text(copy, "same bytes"));
    // This path leaves the folder and enters it again, so it differs as text from the archive's
    // path but leads to the same file.
    const std::string around = base + separator + "Disc Ω" + separator + ".." + separator + "Disc Ω" + separator +
                               "DATA.DAT";
    EXPECT_TRUE(is_same_file(archive, archive));
    EXPECT_TRUE(is_same_file(archive, around));
    EXPECT_FALSE(is_same_file(archive, copy));  // equal bytes are not the same file
    EXPECT_FALSE(is_same_file(archive, folder));
    EXPECT_FALSE(is_same_file(archive, base + separator + "missing"));
    // Even two identical paths are not the same file if nothing is there: the answer rests on what
    // the system finds, not on the text.
    EXPECT_FALSE(is_same_file(base + separator + "missing", base + separator + "missing"));
    std::error_code failure;
    // The error_code overload does not throw. Where the file system has no hard links, the check
    // below is skipped instead of failing the test.
    std::filesystem::create_hard_link(path_of(archive), path_of(base + separator + "link.dat"), failure);
    if (!failure) {
        EXPECT_TRUE(is_same_file(archive, base + separator + "link.dat"));
    }
}

// On a Windows command line a backslash before a quote makes the quote part of the argument, so a
// quoted folder ending in a backslash arrives with a quote in place of that backslash. Only a
// quote at the very end is dropped: a lone quote becomes empty text, and an opening one stays.
TEST(PathText, TheQuoteThatACommandLineLeavesAtTheEndIsDropped) {
    const struct {
        const char* argument;
        const char* used;
    } cases[] = {
        {"C:\\Games x\\Disc 1\"", "C:\\Games x\\Disc 1"},  // typed "C:\Games x\Disc 1\"
        {"C:\\Games x\\Disc 1", "C:\\Games x\\Disc 1"},
        {"C:\\ピクチャ Ω\"", "C:\\ピクチャ Ω"},
        {"\"", ""},
        {"", ""},
        {"q", "q"},
        {"\"C:\\x", "\"C:\\x"},  // only a closing one
    };
    for (const auto& c : cases) EXPECT_EQ(without_escaped_closing_quote(c.argument), c.used) << c.argument;
}

TEST(ConsolePath, AnAsciiPathKeepsItsBytes) {
    // Spaces, backslashes, slashes and the empty path must all come through unchanged, with
    // nothing quoted or escaped.
    for (const std::string path : {"", "C:\\DATA.DAT", "x:\\GAME x y\\DATA.DAT", "/tmp/a b/DATA.DAT"}) {
        EXPECT_EQ(console_path(path), path);
    }
}

TEST(ConsoleWindow, WaitsOnlyWhenAloneOnAConsoleAllThreeStreamsShow) {
    // The facts are, in order, the number of processes on the console and whether input, output
    // and error are shown there. Only the row with exactly one process and all three streams is
    // true. The row with 0 processes and three streams shows that a test for fewer than two would
    // be wrong.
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
