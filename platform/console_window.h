// Whether the console window would vanish with the process, taking the last
// lines of the run with it.
#pragma once

// What the system tells about the console when the run ends.
struct ConsoleFacts {
    unsigned long processes_on_console = 0;  // GetConsoleProcessList's count
    bool input_is_console = false;           // GetConsoleMode succeeds on the stream
    bool output_is_console = false;
    bool error_is_console = false;
};

// True when the process is alone on a console that all three standard
// streams show: it was started by double-click or by dropping a file on it,
// and the window closes as soon as it exits. A shared console, a redirected
// stream, a script or a test never waits.
bool window_closes_with_process(const ConsoleFacts& facts);

inline constexpr const char* close_window_prompt = "Press Enter to close this window.\n";
