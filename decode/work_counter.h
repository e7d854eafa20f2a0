// Counts of the work the decoder and the chunk walk do, kept only in builds
// that define DAT2BMP_WORK_COUNTERS (the fuzz targets, which hold the work
// an input causes to what its bytes justify). Everywhere else the counting
// functions are empty and cost nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct WorkCounters {
    std::uint64_t decoded_bytes = 0;  // bytes the decoder wrote, failed decodes included
    std::uint64_t walk_records = 0;   // blocks visited and items handed over by the walk
};

#if defined(DAT2BMP_WORK_COUNTERS)
inline WorkCounters work_counters;
inline void count_decoded_bytes(std::size_t bytes) { work_counters.decoded_bytes += bytes; }
// Bytes a decode reports as produced though it never wrote them (a walk
// found to repeat itself stops at once and says it reached the end).
inline void count_unwritten_bytes(std::size_t bytes) { work_counters.decoded_bytes -= bytes; }
inline void count_walk_record() { ++work_counters.walk_records; }
#else
inline void count_decoded_bytes(std::size_t) {}
inline void count_unwritten_bytes(std::size_t) {}
inline void count_walk_record() {}
#endif
