// Runs the real executable as a child process and captures what it prints.
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace test_support {

struct ProcessResult {
    int exit_status = -1;  // -1 when it ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs `program` with `arguments` in `folder`, with `input` as its standard
// input (or /dev/null when `input` is not given); `usage`, when given,
// receives the resources the child and its own children used.
inline ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                 const std::filesystem::path& folder, const std::string* input = nullptr,
                                 rusage* usage = nullptr) {
    TempFolder scratch;
    const auto in_path = scratch.path / "in";
    const auto out_path = scratch.path / "out";
    const auto err_path = scratch.path / "err";
    {
        std::ofstream in(in_path, std::ios::binary);
        if (input) in << *input;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input ? in_path.c_str() : "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> argv_strings = {program.string()};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    // Spawn from inside `folder`: the child inherits the working folder.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    std::filesystem::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);

    ProcessResult result;
    if (spawned != 0) return result;
    int status = 0;
    wait4(pid, &status, 0, usage);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    const ByteVector out = read_file(out_path);
    const ByteVector err = read_file(err_path);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

// A copy of the tool in a fresh folder, so that its bitmaps land there.
struct ToolCopy {
    TempFolder folder;
    std::filesystem::path exe;
    ToolCopy() : exe(folder.path / "dat2bmp") {
        std::filesystem::copy_file(DAT2BMP_EXE, exe);
    }
    ProcessResult run(const std::vector<std::string>& arguments, const std::string* input = nullptr) const {
        return run_process(exe, arguments, folder.path, input);
    }
    // The files the run wrote beside the tool.
    std::vector<std::string> written() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
            if (entry.path() != exe) names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Starts `program` with `arguments` in `folder` (standard streams on
// /dev/null), signals it after `delay`, and gives the signal that ended it
// (0: it exited first).
inline int run_and_interrupt(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& folder, int signal_number, std::chrono::microseconds delay) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> strings = {program.string()};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& each : strings) argv.push_back(each.data());
    argv.push_back(nullptr);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, strings[0].c_str(), &actions, nullptr, argv.data(), environ);
    std::filesystem::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    std::this_thread::sleep_for(delay);
    kill(pid, signal_number);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace test_support

#endif
