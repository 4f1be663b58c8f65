#pragma once
// ASCII case folding for protocol text (header names, hex digests, file extensions): only A-Z
// change, so UTF-8 and every other byte pass through untouched, whatever the locale.
#include <string>
#include <string_view>

namespace util {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);
// Equal when A-Z are read as a-z.
bool ascii_iequals(std::string_view a, std::string_view b);

} // namespace util
