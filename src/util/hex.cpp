/*
 * Spells bytes as pairs of hex digits, high half first, and reads single digits back.
 */
#include "util/hex.h"

namespace util {

void append_hex(std::string &out, unsigned char byte, HexCase letters) {
    const char *digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // For 0x3C the shift gives 3 and the mask 12, so "3c" is appended.
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

std::string to_hex(std::string_view bytes, HexCase letters) {
    std::string out;
    out.reserve(bytes.size() * 2);
    // The cast matters where char is signed: 0xFF would otherwise be negative.
    for (char c : bytes)
        append_hex(out, static_cast<unsigned char>(c), letters);
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool all_hex(std::string_view text) {
    for (char c : text)
        if (hex_value(c) < 0)
            return false;
    return true;
}

} // namespace util
