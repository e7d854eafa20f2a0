// Windows: the tool keeps its paths in UTF-8 and speaks UTF-16 to the system.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// `wide` in code page `code_page`, each character it lacks as "?" (never a
// look-alike: "Ω" does not become "O").
std::string in_code_page(std::wstring_view wide, UINT code_page);
