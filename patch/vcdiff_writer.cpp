#include "patch/vcdiff_writer.h"

#include <algorithm>

namespace {

// The default code table's entries used here: ADD and COPY (mode 0, the
// address as it is) with their sizes written behind the instruction byte.
constexpr std::uint8_t add_with_size = 1;
constexpr std::uint8_t copy_self_with_size = 19;
constexpr std::uint8_t window_has_source = 0x01;  // VCD_SOURCE

// Equal bytes between two changes that cost less added than a copy and a
// new add instruction would.
constexpr std::size_t least_copied_gap = 16;

// The variable-length integer: base 128, most significant digit first, the
// high bit set on all digits but the last.
void put_integer(std::vector<std::uint8_t>& out, std::uint64_t value) {
    std::uint8_t digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) out.push_back(static_cast<std::uint8_t>(digits[--count] | 0x80));
    out.push_back(digits[0]);
}

std::size_t integer_length(std::uint64_t value) {
    std::size_t length = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++length;
    }
    return length;
}

struct WindowSections {
    std::vector<std::uint8_t> data;          // the bytes the adds bring
    std::vector<std::uint8_t> instructions;  // instruction bytes and their sizes
    std::vector<std::uint8_t> addresses;     // the copies' addresses
};

void copy_from_source(WindowSections& sections, std::uint64_t segment_offset, std::uint64_t length) {
    if (length == 0) return;
    sections.instructions.push_back(copy_self_with_size);
    put_integer(sections.instructions, length);
    put_integer(sections.addresses, segment_offset);
}

void add_bytes(WindowSections& sections, std::span<const std::uint8_t> bytes) {
    sections.instructions.push_back(add_with_size);
    put_integer(sections.instructions, bytes.size());
    sections.data.insert(sections.data.end(), bytes.begin(), bytes.end());
}

// One window: target bytes [start, start + length), the source segment the
// same bytes of the source. `next` is the first run that may reach into it.
void put_window(std::vector<std::uint8_t>& out, std::uint64_t start, std::uint64_t length,
                std::span<const ChangedRun> runs, std::size_t& next, std::span<const std::uint8_t> store,
                WindowSections& sections) {
    sections.data.clear();
    sections.instructions.clear();
    sections.addresses.clear();
    const std::uint64_t end = start + length;
    std::uint64_t at = start;  // target bytes before `at` are coded
    while (next < runs.size() && runs[next].offset < end) {
        const ChangedRun& run = runs[next];
        const std::uint64_t from = std::max(run.offset, at);
        const std::uint64_t to = std::min(run.offset + run.length, end);
        copy_from_source(sections, at - start, from - at);
        add_bytes(sections, store.subspan(run.bytes_at + static_cast<std::size_t>(from - run.offset),
                                          static_cast<std::size_t>(to - from)));
        at = to;
        if (run.offset + run.length > end) break;  // the rest goes into the next window
        ++next;
    }
    copy_from_source(sections, at - start, end - at);

    out.push_back(window_has_source);
    put_integer(out, length);  // the source segment: as long as the window,
    put_integer(out, start);   // at the same offset
    const std::uint64_t encoding_length = integer_length(length) + 1 + integer_length(sections.data.size()) +
                                          integer_length(sections.instructions.size()) +
                                          integer_length(sections.addresses.size()) + sections.data.size() +
                                          sections.instructions.size() + sections.addresses.size();
    put_integer(out, encoding_length);
    put_integer(out, length);
    out.push_back(0);  // no section is compressed
    put_integer(out, sections.data.size());
    put_integer(out, sections.instructions.size());
    put_integer(out, sections.addresses.size());
    out.insert(out.end(), sections.data.begin(), sections.data.end());
    out.insert(out.end(), sections.instructions.begin(), sections.instructions.end());
    out.insert(out.end(), sections.addresses.begin(), sections.addresses.end());
}

}  // namespace

void add_changed_runs(std::uint64_t offset, std::span<const std::uint8_t> before, std::span<const std::uint8_t> now,
                      std::vector<ChangedRun>& runs, std::vector<std::uint8_t>& store) {
    const std::size_t count = std::min(before.size(), now.size());
    std::size_t i = 0;
    while (i < count) {
        if (before[i] == now[i]) {
            ++i;
            continue;
        }
        // A run ends where least_copied_gap equal bytes in a row begin.
        const std::size_t first = i;
        std::size_t last = i;  // the last differing byte so far
        for (++i; i < count && i - last <= least_copied_gap; ++i) {
            if (before[i] != now[i]) last = i;
        }
        const std::size_t length = last + 1 - first;
        runs.push_back({offset + first, length, store.size()});
        store.insert(store.end(), now.begin() + static_cast<std::ptrdiff_t>(first),
                     now.begin() + static_cast<std::ptrdiff_t>(last + 1));
        i = last + 1;
    }
}

std::vector<std::uint8_t> same_length_delta(std::uint64_t file_bytes, std::span<const ChangedRun> runs,
                                            std::span<const std::uint8_t> store) {
    std::vector<std::uint8_t> out = {0xD6, 0xC3, 0xC4, 0x00, 0x00};  // "VCD", version 0, no header options
    WindowSections sections;
    std::size_t next = 0;
    for (std::uint64_t start = 0; start < file_bytes; start += vcdiff_window_bytes) {
        put_window(out, start, std::min(vcdiff_window_bytes, file_bytes - start), runs, next, store, sections);
    }
    return out;
}
