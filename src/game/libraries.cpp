/*
 * Works out which libraries a version needs, where they lie and how they form the class path.
 * collect_libraries reads one description, filtering entries by their rules and deriving missing
 * paths from Maven names; merge_libraries joins the loader's list with the vanilla one by key.
 * library_files then turns the result into download items, and classpath joins their destinations
 * in the same order, so the order set in the merge reaches Java.
 */
#include "game/libraries.h"

#include <fmt/format.h>

#include <unordered_set>

#include "game/files.h"
#include "game/paths.h"
#include "net/endpoints.h"
#include "platform/os_values.h"

namespace game {

namespace {

// Empty parts are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty part, so
// the result has at least one element. The parts are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(sep, start);
        out.push_back(text.substr(start, pos == std::string_view::npos ? pos : pos - start));
        if (pos == std::string_view::npos)
            return out;
        start = pos + 1;
    }
}

std::string join(const std::vector<std::string_view> &parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += sep;
        out += parts[i];
    }
    return out;
}

// A condition that is absent does not restrict the rule. An `os.name` must equal this system's
// name, while `os.arch` only rules out the one excluded value; other arch texts are ignored. A
// rule with a `features` object does not apply.
bool rule_applies(const Json &rule) {
    const Json &os = util::member(rule, "os");
    const Json &name = util::member(os, "name");
    const Json &arch = util::member(os, "arch");
    if (name.is_string() && name.get<std::string>() != platform::rule_os_name())
        return false;
    if (arch.is_string() && arch.get<std::string>() == platform::rule_excluded_arch())
        return false;
    return !util::member(rule, "features").is_object();
}

// The caller adds its own "/", so a base ending in "//" still gives a single slash before the
// path.
std::string trim_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

// The last rule that applies decides. With "allow" for everyone followed by "disallow" for one
// system, that system ends with false and the others with true. Without a rules array the entry is
// allowed, but an array in which no rule applies denies it.
bool rules_allow(const Json &rules) {
    if (!rules.is_array())
        return true;
    bool allowed = false;
    for (const Json &rule : rules)
        if (rule_applies(rule))
            allowed = util::str(rule, "action") == "allow";
    return allowed;
}

// The version is left out so that two versions of one library share a key: "g:a:1.0" gives "g:a".
// A classifier stays, "g:a:1.0:c" giving "g:a:c", so variants of a library do not displace each
// other. A name without ":" is its own key.
std::string library_key(std::string_view name) {
    auto parts = split(name.substr(0, name.find('@')), ':');
    if (parts.size() >= 4)
        return join({parts[0], parts[1], parts[3]}, ":");
    if (parts.size() >= 2)
        return join({parts[0], parts[1]}, ":");
    return std::string(name);
}

// "a.b:c:1.0:d@zip" becomes "a/b/c/1.0/c-1.0-d.zip"; without "@" the extension is "jar". Dots turn
// into folders in the group only, so the version keeps its own. A name with fewer than three parts
// is returned as it stands before the "@".
std::string maven_path(std::string_view name) {
    size_t at = name.find('@');
    std::string_view base = name.substr(0, at);
    std::string_view extension = at == std::string_view::npos ? "jar" : name.substr(at + 1);
    auto parts = split(base, ':');
    if (parts.size() < 3)
        return std::string(base);
    std::string group(parts[0]);
    for (char &c : group)
        if (c == '.')
            c = '/';
    std::string file = fmt::format("{}-{}", parts[1], parts[2]);
    if (parts.size() >= 4)
        file += fmt::format("-{}", parts[3]);
    file += fmt::format(".{}", extension);
    return fmt::format("{}/{}/{}/{}", group, parts[1], parts[2], file);
}

std::vector<Library> collect_libraries(const Json &version) {
    std::vector<Library> out;
    for (const Json &entry : util::list(version, "libraries")) {
        if (!rules_allow(util::member(entry, "rules")))
            continue;
        const std::string name = util::str(entry, "name");
        const Json &downloads = util::member(entry, "downloads");
        const Json &artifact = util::member(downloads, "artifact");
        // The artifact's own path wins over the one derived from the name.
        if (artifact.is_object()) {
            std::string path = util::str(artifact, "path");
            out.push_back(Library{.key = library_key(name),
                                  .path = path.empty() ? maven_path(name) : path,
                                  .url = util::str(artifact, "url"),
                                  .sha1 = sha1_field(artifact, "sha1"),
                                  .size = size_field(artifact, "size")});
        } else if (downloads.is_null() && !name.empty()) {
            // An entry without `downloads` describes itself: its `url` is a repository base to
            // which the Maven path is added. An entry that has `downloads` but no artifact object
            // adds nothing to this list.
            std::string base = util::str(entry, "url");
            if (base.empty())
                base = net::endpoints().minecraft_libraries;
            std::string path = maven_path(name);
            out.push_back(Library{.key = library_key(name),
                                  .path = path,
                                  .url = trim_trailing_slashes(base) + "/" + path,
                                  .sha1 = sha1_field(entry, "sha1"),
                                  .size = size_field(entry, "size")});
        }
    }
    return out;
}

std::vector<Library> merge_libraries(const std::optional<Json> &profile, const Json &vanilla) {
    std::vector<Library> joined;
    // Profile libraries go in first because the loop below keeps the first of each key: a profile
    // "g:a:2.0" displaces a vanilla "g:a:1.0".
    if (profile)
        joined = collect_libraries(*profile);
    auto own = collect_libraries(vanilla);
    joined.insert(joined.end(), std::make_move_iterator(own.begin()),
                  std::make_move_iterator(own.end()));
    std::vector<Library> out;
    std::unordered_set<std::string> seen;
    // insert copies the key before lib is moved, and its second value is false for a key already
    // seen. Repeats within one description are dropped by the same test.
    for (auto &lib : joined)
        if (seen.insert(lib.key).second)
            out.push_back(std::move(lib));
    return out;
}

util::Result<std::vector<net::DownloadItem>> library_files(const std::vector<Library> &libraries,
                                                           const fs::path &libraries_root) {
    std::vector<net::DownloadItem> out;
    out.reserve(libraries.size());
    for (auto &lib : libraries) {
        // The path comes from the description, so it must resolve inside the libraries folder. One
        // refused path fails the whole list rather than leaving a gap in the class path.
        auto dest = path_inside(libraries_root, lib.path);
        if (!dest)
            return util::err(fmt::format("Недопустимый путь библиотеки: {}", lib.path));
        out.push_back(net::DownloadItem{.dest = *dest,
                                        .relPath = lib.path,
                                        .url = lib.url,
                                        .sha1 = lib.sha1,
                                        .size = lib.size});
    }
    return out;
}

// Each library is followed by a separator and the jar closes the text, so there is no trailing
// separator, and with no libraries the result is the jar alone.
std::string classpath(const std::vector<net::DownloadItem> &library_items, const fs::path &jar) {
    const std::string sep = platform::classpath_separator();
    std::string out;
    for (auto &item : library_items) {
        out += path_text(item.dest);
        out += sep;
    }
    out += path_text(jar);
    return out;
}

} // namespace game
