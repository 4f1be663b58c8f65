#include "api_base/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "util/hex.h"
#include "util/utf8.h"

namespace api {

namespace {

// Plain ranges instead of std::isalnum keep the answer independent of the locale; UTF-8 bytes from
// 0x80 up fail all three.
bool is_ascii_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Split at every "." and "-"; empty pieces are kept.
std::vector<std::string_view> version_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // Runs one step past the last character so that the end closes the final piece: "1.20-1" gives
    // 1, 20 and 1, and an empty text gives one empty piece.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.' || text[i] == '-') {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

// An optional "+" then digits only; anything else, or an overflow, reads as 0.
uint64_t piece_number(std::string_view piece) {
    // std::from_chars takes no leading "+", so it is dropped here; a lone "+" then counts as
    // empty.
    if (!piece.empty() && piece.front() == '+')
        piece.remove_prefix(1);
    if (piece.empty())
        return 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            return 0;
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end != piece.data() + piece.size())
        return 0;
    return value;
}

} // namespace

namespace {

std::string encoded(std::string_view text, bool space_as_plus) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else if (c == ' ' && space_as_plus) {
            out += '+';
        } else {
            out += '%';
            util::append_hex(out, c, util::HexCase::Upper);
        }
    }
    return out;
}

} // namespace

std::string percent_encode(std::string_view text) {
    return encoded(text, false);
}

std::string form_encode(std::string_view text) {
    return encoded(text, true);
}

std::filesystem::path percent_decode_path(std::string_view segment) {
    std::string bytes;
    bytes.reserve(segment.size());
    for (size_t i = 0; i < segment.size(); ++i) {
        // Both digits must lie inside the segment, so a trailing "%4" is copied as it stands.
        // Decoding is a single pass: "%2541" becomes "%41" and stays so.
        if (segment[i] == '%' && i + 2 < segment.size() && util::hex_value(segment[i + 1]) >= 0 &&
            util::hex_value(segment[i + 2]) >= 0) {
            bytes += static_cast<char>(util::hex_value(segment[i + 1]) * 16 +
                                       util::hex_value(segment[i + 2]));
            i += 2;
        } else {
            bytes += segment[i];
        }
    }
    return std::filesystem::path(util::to_utf8_lossy(bytes));
}

bool version_less(std::string_view a, std::string_view b) {
    auto pa = version_pieces(a);
    auto pb = version_pieces(b);
    size_t n = std::max(pa.size(), pb.size());
    for (size_t i = 0; i < n; ++i) {
        // A missing piece counts as 0, so 1.20 equals 1.20.0. A piece with letters does too, so
        // 1.20-rc1 also equals 1.20, while 1.9 comes before 1.10 by number.
        uint64_t x = i < pa.size() ? piece_number(pa[i]) : 0;
        uint64_t y = i < pb.size() ? piece_number(pb[i]) : 0;
        if (x != y)
            return x < y;
    }
    return false;
}

std::string string_or_empty(const util::Json &v) {
    return util::str(v);
}

util::Result<std::filesystem::path> join_safe_name(const std::filesystem::path &folder,
                                                   std::string_view name) {
    // These names are no new entry: joined to the folder they would mean the folder itself or its
    // parent.
    if (name.empty() || name == "." || name == "..")
        return util::err("Неверное имя");
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        // Control characters (NUL included) never belong in a file name we create or open.
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) {
            return util::err("Неверное имя");
        }
    }
    return folder / std::filesystem::path(std::string(name));
}

bool is_safe_id(std::string_view id) {
    for (char ch : id) {
        auto c = static_cast<unsigned char>(ch);
        if (!is_ascii_alnum(c) && c != '-' && c != '_')
            return false;
    }
    return true;
}

CommandResult err_from_str(std::string_view message) {
    return util::err(std::string(message));
}

} // namespace api
