/*
 * Turns names and relative paths into locations below a trusted root by working on path text,
 * without looking at the disk. path_inside splits the input, drops harmless components and
 * compares the result with the root. The version files rely on is_plain_name having accepted an id
 * before it becomes a folder.
 */
#include "game/paths.h"

#include <vector>

#include "api_base/text.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace game {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// "C:..." names a drive on Windows: never a relative path from a document.
bool has_drive_prefix(std::string_view s) {
    return s.size() >= 2 && s[1] == ':' &&
           ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

} // namespace

std::optional<fs::path> path_inside(const fs::path &root, std::string_view relative) {
    if (relative.empty() || is_separator(relative.front()) || has_drive_prefix(relative))
        return std::nullopt;
    for (char ch : relative) {
        // Where char is signed, a UTF-8 byte such as 0xD0 would be negative and count as a control
        // character.
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            return std::nullopt;
    }
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = start;
        while (end < relative.size() && !is_separator(relative[end]))
            ++end;
        std::string_view part = relative.substr(start, end - start);
        // Refused even where it would stay inside, as in "a/../b".
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    if (parts.empty())
        return std::nullopt;
    fs::path out = root;
    for (auto part : parts)
        out /= fs::path(std::string(part));
    // Belt and braces: the joined path must still begin with every component of the root.
    fs::path base = root.has_filename() || root.empty() ? root : root.parent_path();
    // A root "/g/" ends in an empty component that "/g/a" lacks, so base drops it. On Windows
    // "a/D:/x" passes the prefix check, but joining "D:" replaces a root on C:, which this loop
    // catches.
    auto r = base.begin(), o = out.begin();
    for (; r != base.end(); ++r, ++o)
        if (o == out.end() || *r != *o)
            return std::nullopt;
    if (o == out.end())
        return std::nullopt;
    return out;
}

bool is_plain_name(std::string_view name) {
    return api::join_safe_name(fs::path(), name).ok();
}

bool is_sha1_hex(std::string_view text) {
    return text.size() == 40 && util::all_hex(text);
}

bool same_path(const fs::path &a, const fs::path &b) {
    auto i = a.begin(), j = b.begin();
    for (; i != a.end() && j != b.end(); ++i, ++j)
        if (*i != *j)
            return false;
    return i == a.end() && j == b.end();
}

fs::path GameDirs::version_file(const std::string &id, std::string_view extension) const {
    // Appended as text, so the dots in an id like "1.20.1" stay.
    return versions() / id / (id + "." + std::string(extension));
}

std::string path_text(const fs::path &p) {
    return util::to_utf8_lossy(p.string());
}

} // namespace game
