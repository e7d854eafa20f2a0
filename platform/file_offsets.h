// Byte offsets past 2 GiB in files opened as standard streams: a disc image
// is often larger, and `long` has 32 bits on Windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#ifndef _WIN32
#include <sys/types.h>
#endif

// Moves `file` to byte `offset` from its start; false when the system refuses.
inline bool seek_file(std::FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Where `file` stands, in bytes from its start, or nothing when it cannot
// be told (a pipe).
inline std::optional<std::uint64_t> file_position(std::FILE* file) {
#ifdef _WIN32
    const __int64 position = _ftelli64(file);
#else
    const off_t position = ftello(file);
#endif
    if (position < 0) return std::nullopt;
    return static_cast<std::uint64_t>(position);
}

// The length of `file` in bytes (its position is left at the end), or
// nothing when it cannot be told, as for a pipe.
inline std::optional<std::uint64_t> file_length(std::FILE* file) {
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0) return std::nullopt;
    const __int64 length = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0) return std::nullopt;
    const off_t length = ftello(file);
#endif
    if (length < 0) return std::nullopt;
    return static_cast<std::uint64_t>(length);
}
