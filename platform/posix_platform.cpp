#include "platform/posix_platform.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/platform.h"


std::string resolve_archive_path(std::string_view given) {
    std::string path(given);
    if (path.empty() || !is_folder(path)) return path;
    if (path.back() != '/') path.push_back('/');
    path.append(find_entry_in_any_case(path, archive_file_name).value_or(std::string(archive_file_name)));
    return path;
}

std::optional<std::string> read_path_line(std::FILE* input, bool prompt) {
    if (prompt) {
        std::fputs("Path of DATA.DAT (or of its folder): ", stderr);
        std::fflush(stderr);
    }
    // No path is this long; a stream that never ends its line (a device, a
    // binary file) must not make the buffer grow with it.
    std::string line;
    int c;
    while ((c = std::fgetc(input)) != EOF && c != '\n') {
        if (line.size() == most_path_line_bytes) {
            std::fprintf(stderr, "dat2bmp: the path line on standard input is longer than %zu bytes\n",
                         most_path_line_bytes);
            return std::nullopt;
        }
        line.push_back(static_cast<char>(c));
    }
    return trimmed_path_line(line);
}

ArchiveChoice choose_archive_path(const char* argument, std::string& archive_path) {
    if (argument != nullptr) {
        archive_path = resolve_archive_path(argument);
        return ArchiveChoice::chosen;
    }
    const std::optional<std::string> line = read_path_line(stdin, isatty(STDIN_FILENO) != 0);
    if (!line) return ArchiveChoice::cancelled;
    archive_path = resolve_archive_path(*line);
    return ArchiveChoice::chosen;
}

std::optional<std::string> archive_in_named_folder(const char*) { return std::nullopt; }

void explain_unused_argument(const char*) {}

void notice_archive_in_named_folder(const char*, const std::string&) {}

std::optional<std::string> from_system_code_page(std::string_view) { return std::nullopt; }

std::string program_folder(int argc, char** argv) {
    // The running file itself, wherever it was started from; the argument
    // vector's first entry may be a bare name found on the search path.
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", target.data(), target.size());
        if (length <= 0) break;
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return cut_behind_last_separator(target, "/");
        }
        target.resize(target.size() * 2);  // may have been cut short: try a larger buffer
    }
    return argc >= 1 && argv[0] != nullptr ? cut_behind_last_separator(argv[0], "/") : std::string();
}

std::string default_picture_folder(int, char**) { return {}; }

char folder_separator() { return '/'; }

std::string_view out_of_memory_message() { return "メモリが足りません。\n"; }

long own_process_id() { return static_cast<long>(getpid()); }

bool process_is_running(long id) {
    if (id <= 0) return true;
    return kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

namespace {

// Read by the signal handler: a pointer store is atomic on every system the
// tool runs on, and the string it points at is never changed while set.
const char* volatile file_to_remove = nullptr;
// The list is published count last and withdrawn count first, so that the
// handler never reads past what is set.
const char* const* volatile files_to_remove = nullptr;
volatile std::size_t files_to_remove_count = 0;

extern "C" void remove_and_end(int signal_number) {
    const char* path = file_to_remove;
    if (path != nullptr) unlink(path);
    const std::size_t count = files_to_remove_count;
    const char* const* paths = files_to_remove;
    for (std::size_t i = 0; paths != nullptr && i < count; ++i) unlink(paths[i]);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_interrupt_handler() {
    static bool installed = false;
    if (!installed) {
        struct sigaction action {};
        action.sa_handler = remove_and_end;
        sigemptyset(&action.sa_mask);
        // A signal ignored when the tool started (nohup, a shell's background
        // job) was meant not to end it: it stays ignored, and no file needs
        // removing for it.
        for (const int signal_number : {SIGINT, SIGTERM}) {
            struct sigaction previous {};
            if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
            sigaction(signal_number, &action, nullptr);
        }
        installed = true;
    }
}

}  // namespace

void remove_on_interrupt(const char* path) {
    install_interrupt_handler();
    file_to_remove = path;
}

void remove_all_on_interrupt(const char* const* paths, std::size_t count) {
    install_interrupt_handler();
    files_to_remove_count = 0;
    files_to_remove = paths;
    if (paths != nullptr) files_to_remove_count = count;
}
