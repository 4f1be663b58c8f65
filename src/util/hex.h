#pragma once
// Hexadecimal digits: digests, keys, UUIDs and percent-encoding all spell bytes this way.
#include <string>
#include <string_view>

namespace util {

enum class HexCase { Lower, Upper };

// Each byte as two hex digits.
std::string to_hex(std::string_view bytes, HexCase letters = HexCase::Lower);
// Appends the two hex digits of one byte.
void append_hex(std::string &out, unsigned char byte, HexCase letters = HexCase::Lower);
// The value of one hex digit of either case, or -1 for any other character.
int hex_value(char c);
// Every character is a hex digit of either case (true for "").
bool all_hex(std::string_view text);

} // namespace util
