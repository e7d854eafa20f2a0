// Fuzz target for the command line: the input, cut at its zero bytes, is the
// argument vector after the program's name.
//
// Checked: the archive argument and the ignored arguments are entries of the
// vector itself, in their order; a command line that parses gives, written
// out again in a form of its own (every option spelled one way, then "--"
// and the plain arguments), the same options; parsing twice gives the same.

#include <cstdint>
#include <string>
#include <vector>

#include "driver/options.h"
#include "fuzz_run_state.h"

using fuzz::require;

namespace {

bool same(const ParsedOptions& a, const ParsedOptions& b) {
    const Options& x = a.options;
    const Options& y = b.options;
    const auto text = [](const char* s) { return s == nullptr ? std::string("\x01none") : std::string(s); };
    if (a.error != b.error || text(x.archive_argument) != text(y.archive_argument)) return false;
    if (x.ignored_arguments.size() != y.ignored_arguments.size()) return false;
    for (std::size_t i = 0; i < x.ignored_arguments.size(); ++i)
        if (text(x.ignored_arguments[i]) != text(y.ignored_arguments[i])) return false;
    return x.output_folder == y.output_folder && x.list == y.list && x.quiet == y.quiet && x.format == y.format &&
           x.full_range == y.full_range && x.gallery == y.gallery && x.help == y.help && x.version == y.version &&
           x.pack_folder == y.pack_folder;
}

ParsedOptions parse(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    return parse_options(static_cast<int>(arguments.size()), argv.data());
}

// The options written out again.
std::vector<std::string> canonical(const Options& o) {
    std::vector<std::string> a{"dat2bmp"};
    if (!o.output_folder.empty()) a.insert(a.end(), {"--output", o.output_folder});
    if (!o.pack_folder.empty()) a.insert(a.end(), {"--pack", o.pack_folder});
    if (o.list) a.push_back("--list");
    if (o.quiet) a.push_back("--quiet");
    if (o.format == PictureFormat::png) a.push_back("--png");
    if (o.full_range) a.push_back("--full-range");
    if (o.gallery) a.push_back("--gallery");
    if (o.help) a.push_back("--help");
    if (o.version) a.push_back("--version");
    a.push_back("--");
    if (o.archive_argument != nullptr) a.push_back(o.archive_argument);
    for (const char* ignored : o.ignored_arguments) a.push_back(ignored);
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments{"dat2bmp"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0) arguments.push_back(current);

    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(arguments.size());
    const ParsedOptions parsed = parse_options(argc, argv.data());
    require(same(parsed, parse_options(argc, argv.data())));

    // The plain arguments it keeps are the vector's own entries, in order.
    int last = 0;
    const auto position = [&](const char* p) {
        for (int i = 1; i < argc; ++i)
            if (argv[static_cast<std::size_t>(i)] == p) return i;
        return -1;
    };
    if (parsed.options.archive_argument != nullptr) {
        last = position(parsed.options.archive_argument);
        require(last > 0);
    }
    for (const char* ignored : parsed.options.ignored_arguments) {
        const int at = position(ignored);
        require(at > last);
        last = at;
    }
    if (!parsed.error.empty()) return 0;

    std::vector<std::string> again = canonical(parsed.options);
    require(same(parsed, parse(again)));
    return 0;
}
