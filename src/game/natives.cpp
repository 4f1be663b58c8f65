/*
 * Finds the native library archives that the loader and vanilla descriptions list for this OS and
 * unpacks them into one folder. native_archives turns the JSON into download items; the files have
 * to be on disk before extract_natives, which passes over an absent one. For each archive it lists
 * the members and, only if a file is missing, unpacks into a temporary folder, checks what came
 * out and moves the files over. Names are checked before unpacking and file kinds after it, so a
 * refused archive puts nothing in the target.
 */
#include "game/natives.h"

#include <fmt/format.h>

#include <system_error>
#include <unordered_set>

#include "game/files.h"
#include "game/libraries.h"
#include "game/paths.h"
#include "packs/tool.h"
#include "platform/fs.h"
#include "platform/os_values.h"

namespace game {

namespace {

constexpr const char *kUnpackFailed = "Не удалось распаковать нативную библиотеку {}: {}";
constexpr const char *kBadMember = "В нативной библиотеке {} недопустимый путь: {}";
constexpr const char *kNotAFile = "В нативной библиотеке {} есть ссылка или особый файл: {}";

// The search resumes behind the inserted text, so a `to` that contains `from` can't loop. `from`
// must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The Maven name of the classifier's file: "g:a:v@ext" becomes "g:a:v:classifier@ext".
std::string classifier_name(const std::string &name, const std::string &classifier) {
    size_t at = name.find('@');
    if (at == std::string::npos)
        return name + ":" + classifier;
    return name.substr(0, at) + ":" + classifier + name.substr(at);
}

std::vector<std::string> exclude_prefixes(const Json &entry) {
    std::vector<std::string> out;
    // An empty prefix would leave out every member.
    for (const Json &prefix : util::list(util::member(entry, "extract"), "exclude"))
        if (prefix.is_string() && !prefix.get<std::string>().empty())
            out.push_back(prefix.get<std::string>());
    return out;
}

std::string archive_name(const NativeArchive &a) {
    return path_text(a.file.dest.filename());
}

// Where a listed member lands in `folder`: none for the archive's own root entry ("./"), an
// error for a name that could leave the folder (absolute, "..").
util::Result<std::optional<fs::path>> member_target(const NativeArchive &a, const fs::path &folder,
                                                    std::string_view member) {
    std::string_view name = member;
    // Slashes are cut before the "./" prefix, so "./" shrinks to "." and counts as the root, while
    // "./a/b/" becomes "a/b".
    while (!name.empty() && name.back() == '/')
        name.remove_suffix(1);
    while (name.starts_with("./"))
        name.remove_prefix(2);
    if (name.empty() || name == ".")
        return std::optional<fs::path>();
    auto target = path_inside(folder, name);
    if (!target)
        return util::err(fmt::format(kBadMember, archive_name(a), member));
    return std::optional<fs::path>(std::move(*target));
}

// Whether the folder lacks a file of the archive; checks every member's name on the way.
util::Result<bool> lacks_a_file(const NativeArchive &a, const fs::path &folder) {
    auto members = packs::tar_list(a.file.dest, a.exclude);
    if (!members)
        return util::err(fmt::format(kUnpackFailed, archive_name(a), members.error()));
    // There is no early exit once a file is missing: the remaining names still have to be checked
    // before anything is unpacked.
    bool lacking = false;
    for (const auto &member : *members) {
        auto target = member_target(a, folder, member);
        if (!target)
            return util::propagate(target);
        // Folder members get the name check but don't count as missing, since extract_one creates
        // only the folders its files need.
        if (!*target || member.ends_with("/"))
            continue;
        std::error_code ec;
        // A link at the target isn't a regular file and counts as lacking, so the archive is
        // unpacked again and the rename replaces the link.
        lacking |= !fs::is_regular_file(fs::symlink_status(**target, ec));
    }
    return lacking;
}

// A private folder that goes away with everything in it (links as links, never followed).
struct TempFolder {
    fs::path path;
    // Errors are swallowed because a destructor must not throw. A copy would delete the same
    // folder, so keep this a single local.
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The plain files unpacked below `temp`, relative to it; an error on anything else but folders.
util::Result<std::vector<fs::path>> unpacked_files(const NativeArchive &a, const fs::path &temp) {
    std::vector<fs::path> files;
    std::error_code ec;
    // The iterator doesn't descend into linked folders by default. A failed increment sets `ec`
    // and ends the loop, so `ec` is tested again afterwards to tell a full walk from a broken one.
    for (auto it = fs::recursive_directory_iterator(temp, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(temp);
        const fs::file_status st = it->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_directory(st))
            continue;
        // A hard link may share its data with a file outside the archive.
        if (!fs::is_regular_file(st) || fs::hard_link_count(it->path(), ec) != 1)
            return util::err(fmt::format(kNotAFile, archive_name(a), path_text(rel)));
        // A link count that can't be read comes back as the largest value, not 1, so the test
        // above refuses that file as well.
        files.push_back(rel);
    }
    if (ec)
        return util::err(fmt::format(kUnpackFailed, archive_name(a), ec.message()));
    return files;
}

util::Status extract_one(const NativeArchive &a, const fs::path &folder) {
    // The temporary folder sits beside the target because rename can't move files between file
    // systems.
    auto made = platform::make_private_temp_dir(".natives-", folder.parent_path());
    if (!made)
        return util::err(fmt::format(kUnpackFailed, archive_name(a), made.error()));
    const TempFolder temp{*made};
    if (auto s = packs::tar_extract_except(a.file.dest, temp.path, a.exclude); !s)
        return util::err(fmt::format(kUnpackFailed, archive_name(a), s.error()));
    // All entries are checked before the first move, so one bad entry keeps the whole archive out
    // of `folder`.
    auto files = unpacked_files(a, temp.path);
    if (!files)
        return util::propagate(files);
    for (const auto &rel : *files) {
        const fs::path target = folder / rel;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (!ec)
            fs::rename(temp.path / rel, target, ec);
        if (ec)
            return util::err(fmt::format(kUnpackFailed, archive_name(a), ec.message()));
    }
    return {};
}

util::Status unpack_if_lacking(const NativeArchive &a, const fs::path &folder) {
    auto lacking = lacks_a_file(a, folder);
    if (!lacking)
        return util::propagate(lacking);
    return *lacking ? extract_one(a, folder) : util::Status();
}

// The folder itself must be a folder: a link in its place is removed, never written through.
util::Status ensure_folder(const fs::path &folder) {
    std::error_code ec;
    // This removes the link and not what it points to. If that fails, the last test still finds a
    // link instead of a folder and returns an error.
    if (fs::is_symlink(fs::symlink_status(folder, ec)))
        fs::remove(folder, ec);
    ec.clear();
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(fs::symlink_status(folder, ec)))
        return util::err(fmt::format("Не удалось создать папку {}: {}", path_text(folder),
                                     ec ? ec.message() : "это не папка"));
    return {};
}

} // namespace

std::string natives_classifier(const Json &entry) {
    const std::string classifier =
        util::str(util::member(entry, "natives"), platform::rule_os_name());
    // With "natives-windows-${arch}" and an architecture of "64" the result is
    // "natives-windows-64".
    return replace_all(classifier, "${arch}", platform::natives_arch());
}

util::Result<std::vector<NativeArchive>> native_archives(const std::optional<Json> &profile,
                                                         const Json &vanilla,
                                                         const fs::path &libraries_root) {
    std::vector<NativeArchive> out;
    // One set serves both passes, so a key taken by the profile blocks the same key in the vanilla
    // description, whatever its version.
    std::unordered_set<std::string> seen;
    auto collect = [&](const Json &version) -> util::Status {
        for (const Json &entry : util::list(version, "libraries")) {
            if (!rules_allow(util::member(entry, "rules")))
                continue;
            const std::string classifier = natives_classifier(entry);
            if (classifier.empty())
                continue;
            const Json &file = util::member(
                util::member(util::member(entry, "downloads"), "classifiers"), classifier);
            if (!file.is_object())
                continue;
            const std::string name = util::str(entry, "name");
            std::string path = util::str(file, "path");
            // Without a listed path it is built from the name: "g:a:v" with "natives-linux"
            // becomes "g:a:v:natives-linux", hence g/a/v/a-v-natives-linux plus the extension.
            if (path.empty())
                path = maven_path(classifier_name(name, classifier));
            // The key is claimed only after the checks above, so an entry without an archive for
            // this OS doesn't shut out a later one. Nameless entries are keyed by path.
            if (!seen.insert(name.empty() ? path : library_key(name)).second)
                continue;
            auto dest = path_inside(libraries_root, path);
            if (!dest)
                return util::err(fmt::format("Недопустимый путь библиотеки: {}", path));
            out.push_back(NativeArchive{.file = net::DownloadItem{.dest = *dest,
                                                                  .relPath = path,
                                                                  .url = util::str(file, "url"),
                                                                  .sha1 = sha1_field(file, "sha1"),
                                                                  .size = size_field(file, "size")},
                                        .exclude = exclude_prefixes(entry)});
        }
        return {};
    };
    if (profile)
        if (auto s = collect(*profile); !s)
            return util::propagate(s);
    if (auto s = collect(vanilla); !s)
        return util::propagate(s);
    return out;
}

util::Status extract_natives(const std::vector<NativeArchive> &archives, const fs::path &folder) {
    if (auto s = ensure_folder(folder); !s)
        return s;
    for (const auto &a : archives) {
        if (!file_ok(a.file.dest, a.file.size))
            continue;
        // The first failure ends the loop; archives handled earlier stay unpacked.
        if (auto s = unpack_if_lacking(a, folder); !s) {
            // A damaged copy would stop every launch: one that can be fetched again goes, and
            // the next launch downloads it anew.
            if (!a.file.url.empty()) {
                std::error_code ec;
                fs::remove(a.file.dest, ec);
            }
            return s;
        }
    }
    return {};
}

} // namespace game
