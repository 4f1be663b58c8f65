/*
 * Looks up each nibble in a digit table, high one first, so byte 0xA5 gives "a5".
 */
#include "net/hex.h"

namespace net {

std::string to_hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, or bytes from 0x80 up could give a negative index.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

} // namespace net
