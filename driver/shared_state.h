// The run's working buffers and state: one picture at a time passes through
// them, from the chunk just read to the bitmap just written.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

inline constexpr std::size_t sector_bytes = 2048;
inline constexpr std::size_t read_buffer_bytes = 200 * sector_bytes;  // the longest chunk
inline constexpr std::size_t block_buffer_bytes = 393216;
inline constexpr std::size_t picture_buffer_bytes = 393216;
inline constexpr std::size_t palette_bytes = 512;  // 256 colours of 16 bits
inline constexpr std::string_view name_prefix = "DATA";

// What a step of the run tells its caller: go on with the next item, or stop
// the run because something failed that ends it (the message is printed).
enum class Step : std::uint8_t { go_on, stop_run };

struct RunState {
    // The three working buffers, allocated once by the entry.
    std::span<std::uint8_t> read_buffer;
    std::span<std::uint8_t> block_buffer;
    std::span<std::uint8_t> picture_buffer;

    // The colours of the picture about to be written. Its pixels are in
    // picture_buffer; both reach the output layer as a PictureView, with the
    // picture's width and height.
    std::array<std::uint8_t, palette_bytes> current_palette{};

    std::int32_t picture_counter = 0;  // number of the next bitmap
    bool show_progress = true;         // the count-down and "completed!" on standard output
    bool count_down_on_line = false;   // the count-down has been printed and no line ended since
    bool failures_on_stderr = false;   // failure lines on standard error (under --list and --pack)
    bool failures_named = false;       // each failure line starts "dat2bmp: " (under --pack)
    int damaged_items = 0;
};

extern RunState run;

// Puts the run state back to its start values (buffers and settings kept).
void reset_run_counters();
