/*
 * Reduces text to ASCII-only names, working on code points rather than bytes, so "мод 1" becomes
 * "____1".
 */
#include "install/names.h"

#include "util/utf8.h"

namespace install {

std::string sanitize_name(const std::string &text) {
    std::u32string chars = util::to_u32(text);
    for (char32_t &c : chars) {
        bool keep = (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
                    (c >= U'0' && c <= U'9') || c == U'-' || c == U'.';
        if (!keep)
            c = U'_';
    }
    return util::from_u32(chars);
}

} // namespace install
