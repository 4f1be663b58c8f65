/*
 * Checks, repairs and converts UTF-8 text. valid_seq() decodes one sequence and is the single
 * judge of validity; the validity check stops at its first refusal, while the two lossy readers
 * put U+FFFD in place of the offending byte and go on. append_cp() does the reverse step for
 * from_u32().
 */
#include "util/utf8.h"

#include <cstdint>

namespace util {

namespace {
// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
size_t valid_seq(std::string_view s, size_t i, char32_t &cp) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // The lead byte gives the length, its own payload bits and the smallest code point that needs
    // this length.
    size_t n;
    char32_t min;
    if ((c & 0xE0) == 0xC0) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
    // inside the view.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, the euro sign.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Refuses overlong forms, values past Unicode's end and surrogates. C0 80 decodes to 0, below
    // the minimum 0x80 for two bytes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// Writes the lead byte with the top bits, then six bits per byte: 0x20AC becomes E2 82 AC.
void append_cp(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
} // namespace

bool is_valid_utf8(std::string_view bytes) {
    char32_t cp;
    for (size_t i = 0; i < bytes.size();) {
        size_t n = valid_seq(bytes, i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    char32_t cp;
    for (size_t i = 0; i < bytes.size();) {
        size_t n = valid_seq(bytes, i, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte, not by the length the lead byte promised, so valid text right
            // after a broken sequence survives. A cut-off E2 82 gives two replacement characters.
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::u32string to_u32(std::string_view text) {
    std::u32string out;
    char32_t cp;
    for (size_t i = 0; i < text.size();) {
        size_t n = valid_seq(text, i, cp);
        if (n == 0) {
            out += U'\uFFFD';
            // Same one-byte step as in to_utf8_lossy(), so both give the same number of
            // replacements.
            ++i;
        } else {
            out += cp;
            i += n;
        }
    }
    return out;
}

std::string from_u32(std::u32string_view text) {
    std::string out;
    for (char32_t cp : text)
        append_cp(out, cp);
    return out;
}

std::string trim(std::string_view text) {
    auto ws = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    size_t b = 0, e = text.size();
    while (b < e && ws(text[b]))
        ++b;
    // Stops at `b`, so text of white space alone ends as an empty range.
    while (e > b && ws(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

} // namespace util
