// The two encodings a cue sheet is written in: UTF-8, and Shift-JIS (code
// page 932), which Japanese tools write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Whether `text` is well-formed UTF-8 (no overlong form, no surrogate, no
// code point past U+10FFFF).
bool is_utf8(std::string_view text);

// `text` read as Shift-JIS, in UTF-8; nothing when a byte or pair of bytes
// is no Shift-JIS character.
std::optional<std::string> shift_jis_to_utf8(std::string_view text);
