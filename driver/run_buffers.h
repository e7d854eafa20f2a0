// The run's three working buffers, allocated once and pointed at by `run`
// for as long as this lives, with the counters at their start values: the
// entry's run, and every test, fuzz target and benchmark that drives the
// tool's code in-process, set up the same way.
#pragma once

#include <cstdint>
#include <memory>

struct RunBuffers {
    std::unique_ptr<std::uint8_t[]> read;
    std::unique_ptr<std::uint8_t[]> picture;
    std::unique_ptr<std::uint8_t[]> block;

    RunBuffers();  // no exception on a lack of memory: allocated() tells
    ~RunBuffers();
    RunBuffers(const RunBuffers&) = delete;
    RunBuffers& operator=(const RunBuffers&) = delete;

    bool allocated() const { return read && picture && block; }
};
