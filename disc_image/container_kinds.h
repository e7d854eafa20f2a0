// Containers people keep discs in, told by their first bytes: a file that
// is one of them is no archive and no disc image the plain reader takes, and
// walking it as DATA.DAT would only report every chunk as damaged.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

enum class ContainerKind : std::uint8_t {
    none,  // none of these: an archive or a disc image the reader tells itself
    chd,   // MAME's compressed hunks of data (read by chd/)
    ecm,
    zip,
    seven_zip,
    rar,
    gzip,
    xz,
    pbp,  // a PSP EBOOT.PBP that holds a disc
};

// The container whose signature `head` (a file's first bytes) starts with.
ContainerKind container_kind(std::span<const std::uint8_t> head);

// What follows "PATH: " in the one line for a container the tool does not
// read: what it is and what to do with it. Empty for none and chd.
std::string_view container_advice(ContainerKind kind);
