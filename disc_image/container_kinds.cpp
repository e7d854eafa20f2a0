#include "disc_image/container_kinds.h"

#include <algorithm>
#include <array>

namespace {

struct Signature {
    ContainerKind kind;
    std::string_view bytes;
};

using namespace std::string_view_literals;

// Every signature is at least four bytes long, so that an archive whose
// first chunk happens to start alike is not mistaken for one (gzip's two
// bytes are taken with its method byte, deflate, and checked flags below).
constexpr std::array<Signature, 10> signatures = {{
    {ContainerKind::chd, "MComprHD"sv},
    {ContainerKind::ecm, "ECM\0"sv},
    {ContainerKind::zip, "PK\x03\x04"sv},
    {ContainerKind::zip, "PK\x05\x06"sv},  // an empty zip archive
    {ContainerKind::zip, "PK\x07\x08"sv},  // a spanned one
    {ContainerKind::seven_zip, "7z\xBC\xAF\x27\x1C"sv},
    {ContainerKind::rar, "Rar!\x1A\x07\x00"sv},
    {ContainerKind::rar, "Rar!\x1A\x07\x01\x00"sv},
    {ContainerKind::xz, "\xFD" "7zXZ\0"sv},
    {ContainerKind::pbp, "\0PBP"sv},
}};

bool starts_with(std::span<const std::uint8_t> head, std::string_view bytes) {
    return head.size() >= bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), head.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// ID1, ID2, the method (8: deflate) and a flag byte without reserved bits.
bool is_gzip(std::span<const std::uint8_t> head) {
    return head.size() >= 4 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 8 && (head[3] & 0xE0) == 0;
}

}  // namespace

ContainerKind container_kind(std::span<const std::uint8_t> head) {
    for (const Signature& signature : signatures) {
        if (starts_with(head, signature.bytes)) return signature.kind;
    }
    if (is_gzip(head)) return ContainerKind::gzip;
    return ContainerKind::none;
}

std::string_view container_advice(ContainerKind kind) {
    switch (kind) {
        case ContainerKind::none:
        case ContainerKind::chd: return {};
        case ContainerKind::ecm:
            return "an ECM file (a disc image with its error codes taken out), not a disc image: "
                   "restore it first (unecm or ecm-uncompress)";
        case ContainerKind::zip: return "a zip archive, not a disc image: unpack it first";
        case ContainerKind::seven_zip: return "a 7z archive, not a disc image: unpack it first";
        case ContainerKind::rar: return "a RAR archive, not a disc image: unpack it first";
        case ContainerKind::gzip: return "a gzip-compressed file, not a disc image: unpack it first (gunzip)";
        case ContainerKind::xz: return "an xz-compressed file, not a disc image: unpack it first (unxz)";
        case ContainerKind::pbp:
            return "a PSP EBOOT.PBP, not a disc image: convert it back to a BIN/CUE image first";
    }
    return {};
}
