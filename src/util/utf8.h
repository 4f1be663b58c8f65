#pragma once
#include <string>
#include <string_view>

namespace util {

bool is_valid_utf8(std::string_view bytes);
// The bytes read as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);
// Unicode scalar values of valid UTF-8 text (lossy for invalid input).
std::u32string to_u32(std::string_view text);
std::string from_u32(std::u32string_view text);
// White space trimmed at both ends (ASCII white space).
std::string trim(std::string_view text);

} // namespace util
