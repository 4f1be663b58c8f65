/*
 * Works out a game folder's Minecraft version and loader by letting its mod jars vote. For up to
 * kMaxGuessJars jars the archive tool lists the contents, the first readable metadata member names
 * the loader, and the text of that member may give a version number. Two tallies collect the
 * votes, and the most frequent value of each wins. Without a version vote the folder's own name is
 * searched, and without a loader vote the result is vanilla. A jar that cannot be read casts no
 * vote and does not stop the guess.
 */
#include "porting/guess.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "packs/tool.h"
#include "platform/process.h"
#include "porting/instances.h"
#include "util/utf8.h"

namespace porting {

namespace {

using Json = util::Json;

// The metadata members a loader leaves in its mods, in the order they decide.
struct Probe {
    const char *member;
    const char *loader;
};
// Order matters: count_jar stops at the first member it can read, so a jar carrying both
// fabric.mod.json and quilt.mod.json counts as fabric.
constexpr Probe kProbes[] = {
    {"META-INF/neoforge.mods.toml", "neoforge"},
    {"META-INF/mods.toml", "forge"},
    {"fabric.mod.json", "fabric"},
    {"quilt.mod.json", "quilt"},
    {"mcmod.info", "forge"},
};
constexpr size_t kNoProbe = sizeof kProbes / sizeof kProbes[0];

// A tally that remembers first appearance, so equal counts go to the value seen first.
class Tally {
  public:
    void add(const std::string &key) {
        for (auto &[k, n] : counts_)
            if (k == key) {
                ++n;
                return;
            }
        counts_.emplace_back(key, 1);
    }
    std::optional<std::string> top() const {
        const std::pair<std::string, int> *best = nullptr;
        // The strict comparison keeps the earlier entry on a tie: forge 2 and fabric 2, added in
        // that order, give forge. An empty tally gives nothing.
        for (const auto &c : counts_)
            if (!best || c.second > best->second)
                best = &c;
        return best ? std::optional(best->first) : std::nullopt;
    }

  private:
    std::vector<std::pair<std::string, int>> counts_;
};

std::string tool_arg(const std::filesystem::path &p) {
    // The prefix keeps a relative name such as -x.jar from being read as an option by the tool.
    return p.is_absolute() ? p.string() : "./" + p.string();
}

// One listing with sizes ("-tvf"): which probe members the jar holds with content. A line ends
// in " " + the member's name, and its fifth field is the size.
std::vector<bool> present_members(const std::filesystem::path &jar) {
    std::vector<bool> present(kNoProbe, false);
    auto run = platform::run_process(
        platform::Command{.program = packs::tar_path(), .args = {"-tvf", tool_arg(jar)}});
    if (!run || run->exit_code != 0)
        return present;
    const std::string &out = run->out;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        std::string_view line(out.data() + start, end - start);
        start = end + 1;
        for (size_t i = 0; i < kNoProbe; ++i) {
            // The leading space ties the match to the full path: a nested lib/fabric.mod.json does
            // not end in this tail and is not taken for the jar's own metadata.
            const std::string tail = std::string(" ") + kProbes[i].member;
            if (line.size() <= tail.size() ||
                line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
                continue;
            // Fields: mode, links, owner, group, size.
            std::string_view rest = line;
            std::string_view size;
            // Each round skips the padding and takes one field, so after five rounds size holds
            // the fifth. A line starting with -rw-r--r-- 0 0 0 1234 gives 1234; a line with too
            // few fields leaves size empty, and the member counts as missing.
            for (int field = 0; field < 5; ++field) {
                while (!rest.empty() && rest.front() == ' ')
                    rest.remove_prefix(1);
                const size_t sp = rest.find(' ');
                size = rest.substr(0, sp);
                rest.remove_prefix(sp == std::string_view::npos ? rest.size() : sp);
            }
            uint64_t bytes = 0;
            bool number = !size.empty();
            for (char c : size) {
                if (c < '0' || c > '9') {
                    number = false;
                    break;
                }
                bytes = bytes * 10 + static_cast<uint64_t>(c - '0');
                // Stopping once the limit is passed keeps a very long digit string from
                // overflowing bytes.
                if (bytes > kMaxMetadataBytes)
                    break;
            }
            // An empty member counts as missing; an oversized one is not metadata.
            present[i] = number && bytes > 0 && bytes <= kMaxMetadataBytes;
        }
    }
    return present;
}

// What a member between the first two double quotes after `key` says.
std::optional<std::string> quoted_after(std::string_view text, std::string_view key) {
    const size_t at = text.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    const size_t open = text.find('"', at + key.size());
    if (open == std::string_view::npos)
        return std::nullopt;
    const size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return std::string(text.substr(open + 1, close - open - 1));
}

std::optional<std::string> version_text(const Probe &probe, const std::string &member) {
    const std::string_view name = probe.member;
    if (name == "META-INF/neoforge.mods.toml" || name == "META-INF/mods.toml")
        return mods_toml_minecraft_range(member);
    if (name == "fabric.mod.json") {
        Json doc;
        if (!util::try_parse(member, doc))
            return std::nullopt;
        // The dependency may be a string or an array, so its JSON text is handed on and searched
        // for a number: ["1.20","1.20.1"] gives 1.20.
        return util::dump_compact(util::member(util::member(doc, "depends"), "minecraft"));
    }
    if (name == "mcmod.info")
        return quoted_after(member, "\"mcversion\"");
    // quilt.mod.json ends here: it votes for a loader but not for a version.
    return std::nullopt;
}

void count_jar(const std::filesystem::path &jar, Tally &loaders, Tally &versions) {
    const std::vector<bool> present = present_members(jar);
    for (size_t i = 0; i < kNoProbe; ++i) {
        if (!present[i])
            continue;
        auto member = packs::tar_read_member(jar, kProbes[i].member);
        if (!member)
            continue; // listed but unreadable: the next probe may still say something
        loaders.add(kProbes[i].loader);
        if (auto text = version_text(kProbes[i], *member))
            if (auto v = first_version_number(*text))
                versions.add(*v);
        return;
    }
}

} // namespace

Json guess_from_mods(const std::filesystem::path &folder) {
    Tally loaders, versions;
    auto jars = list_mod_jars(folder);
    if (jars.size() > kMaxGuessJars)
        jars.resize(kMaxGuessJars);
    for (const auto &jar : jars)
        count_jar(jar, loaders, versions);
    Json loader = vanilla_loader();
    if (auto top = loaders.top())
        loader = loader_spec(*top, "");
    std::string minecraft;
    if (auto top = versions.top()) {
        minecraft = *top;
    } else {
        std::error_code ec;
        // Resolving first means that a folder given through a link is judged by its real name; one
        // named Pack 1.19.2 gives 1.19.2.
        const auto resolved = std::filesystem::canonical(folder, ec);
        if (!ec)
            minecraft = first_version_number(util::to_utf8_lossy(resolved.filename().string()))
                            .value_or("");
    }
    return Json{{"minecraft", minecraft}, {"loader", std::move(loader)}, {"guessed", true}};
}

std::optional<std::string> first_version_number(std::string_view text) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < text.size(); ++i) {
        // A run starts only at a digit that follows neither a digit nor a dot, so a rejected
        // number is not tried again from its middle. In 0.92.2+1.20.1 the first run is rejected,
        // 92.2 is never considered, and 1.20.1 is returned.
        if (!digit(text[i]) || (i > 0 && (digit(text[i - 1]) || text[i - 1] == '.')))
            continue;
        size_t end = i;
        while (end < text.size() && (digit(text[end]) || text[end] == '.'))
            ++end;
        std::string_view run = text.substr(i, end - i);
        while (!run.empty() && run.back() == '.')
            run.remove_suffix(1);
        const auto dots = std::count(run.begin(), run.end(), '.');
        // One or two dots and a start of "1." or "2" are required: [47,) gives nothing,
        // [1.20.1,1.21) gives 1.20.1, and 26.1 passes as well.
        if ((dots == 1 || dots == 2) && (run.rfind("1.", 0) == 0 || run.front() == '2'))
            return std::string(run);
    }
    return std::nullopt;
}

std::optional<std::string> mods_toml_minecraft_range(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find("modId", start);
        // Each piece after the first runs from just behind one modId to the next, so a
        // dependency's fields stay with its own name. The first piece is the text before any
        // modId.
        pieces.push_back(text.substr(start, at == std::string_view::npos ? text.npos : at - start));
        if (at == std::string_view::npos)
            break;
        start = at + 5;
    }
    for (std::string_view piece : pieces) {
        if (piece.find("\"minecraft\"") == std::string_view::npos)
            continue;
        const size_t at = piece.find("versionRange");
        if (at == std::string_view::npos)
            return std::nullopt;
        std::string_view after = piece.substr(at + 12);
        // Cut before a second versionRange, so that a first one without quotes does not borrow the
        // quoted value of the next.
        after = after.substr(0, after.find("versionRange"));
        const size_t open = after.find('"');
        if (open == std::string_view::npos)
            return std::nullopt;
        const size_t close = after.find('"', open + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        return std::string(after.substr(open + 1, close - open - 1));
    }
    return std::nullopt;
}

} // namespace porting
