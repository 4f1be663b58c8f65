#include "porting/import.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <set>
#include <vector>

#include "api_base/progress.h"
#include "platform/fs.h"
#include "porting/guess.h"
#include "porting/instances.h"
#include "sources/custom_packs.h"
#include "sources/pack_list.h"
#include "sources/versions.h"
#include "store/store.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace porting {

namespace fs = std::filesystem;
using Json = util::Json;

namespace {

constexpr const char *kNoGame = "В этой папке нет сборки Minecraft (не найдены mods или config)";
constexpr const char *kHoldsGameDir =
    "Эту папку нельзя импортировать: в ней лежит папка игры лаунчера, и сборка копировалась бы "
    "сама в себя";
// Deeper trees are refused rather than walked (every level keeps a folder open).
constexpr int kMaxCopyDepth = 200;
// The links left out that the closing progress line names; the rest are counted.
constexpr size_t kNamedLeftOut = 5;

// The official launcher's own files (its sign-in tokens among them), its Java runtimes and web
// cache, and the shared game files: none of them is part of a pack.
const std::set<std::string, std::less<>> kSkipped = {"logs",
                                                     "crash-reports",
                                                     "libraries",
                                                     "versions",
                                                     "assets",
                                                     "natives",
                                                     "cache",
                                                     ".cache",
                                                     "downloads",
                                                     "instance.json",
                                                     "minecraftinstance.json",
                                                     "mmc-pack.json",
                                                     "instance.cfg",
                                                     "profile.json",
                                                     ".curseclient",
                                                     "minecraft.jar",
                                                     "forge.jar",
                                                     "usercache.json",
                                                     "usernamecache.json",
                                                     "runtime",
                                                     "webcache2"};
constexpr std::string_view kLauncherFilePrefix = "launcher_";
// Copied only when the request's include object has its flag set under the lowercase name.
const std::set<std::string, std::less<>> kOptional = {"saves", "resourcepacks", "shaderpacks",
                                                      "screenshots"};

std::string text_of(const fs::path &p) {
    return util::to_utf8_lossy(p.string());
}

std::string os_error(const fs::path &p, const std::error_code &ec) {
    return fmt::format("{}: {}", text_of(p), platform::error_text(ec.value()));
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_folder(const fs::path &p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// A copy by the pack folders' link rule: the source folder's own rule decides which links are
// followed (a pack's own anywhere, an instance's within its bound); any other link is left out
// and named.
class CopyWalk {
  public:
    explicit CopyWalk(std::vector<std::string> &left_out) : left_out_(left_out) {}

    // Copies the entry `rel` of `source` into `name` of `dest`; `shown` is its path in the
    // report.
    util::Status copy(const platform::Folder &source, const fs::path &rel,
                      const platform::Folder &dest, const std::string &name,
                      const std::string &shown, int depth = 0) {
        const platform::Entry entry = source.entry(rel);
        switch (entry.kind) {
        case platform::EntryKind::File:
            return dest.copy_in(name, source, rel);
        case platform::EntryKind::Folder:
            break;
        case platform::EntryKind::Link:
            left_out_.push_back(shown);
            return {};
        case platform::EntryKind::Missing: // gone since it was listed
            return {};
        default:
            return {}; // FIFOs, sockets and devices are no game files
        }
        auto from = source.folder(rel);
        if (!from)
            return util::propagate(from);
        auto id = platform::file_id(from->path());
        if (!id || !seen_.insert(*id).second)
            return {}; // reached again through a link: copied once is enough
        if (depth >= kMaxCopyDepth)
            return util::err(
                fmt::format("{}: слишком глубокая вложенность папок", text_of(from->path())));
        auto sub = dest.make_folder(name);
        if (!sub)
            return util::propagate(sub);
        exclude(sub->path()); // a copy made inside the source is not copied again
        std::vector<std::string> links;
        auto entries = from->list_or_error({}, &links);
        if (!entries)
            return util::propagate(entries);
        std::sort(links.begin(), links.end());
        for (const auto &link : links)
            left_out_.push_back(shown + "/" + util::to_utf8_lossy(link));
        for (const auto &e : *entries)
            if (auto done = copy(*from, e.name, *sub, e.name,
                                 shown + "/" + util::to_utf8_lossy(e.name), depth + 1);
                !done)
                return done;
        return {};
    }

    // The destination itself is never entered as part of the source.
    void exclude(const fs::path &folder) {
        if (auto id = platform::file_id(folder))
            seen_.insert(*id);
    }

  private:
    std::vector<std::string> &left_out_;
    std::set<platform::FileId> seen_;
};

// The game folder of a plain folder: where its mods are.
fs::path plain_game_dir(const fs::path &folder) {
    // A subfolder counts only if it has mods in it, and .minecraft is tried first. Without a match
    // the folder itself is taken as the game folder.
    for (const char *sub : {".minecraft", "minecraft"})
        if (is_folder(folder / sub / "mods"))
            return folder / sub;
    return folder;
}

bool has_file(const fs::path &folder, const char *name) {
    std::error_code ec;
    return fs::is_regular_file(folder / name, ec);
}

util::Result<std::vector<std::string>> top_level_names(const fs::path &folder) {
    std::error_code ec;
    std::vector<std::string> names;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return util::err(os_error(folder, ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return util::err(os_error(folder, ec));
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A source that holds the launcher's game folder would be copied into itself, for ever.
bool holds_game_dir(const fs::path &source) {
    std::error_code ec;
    const fs::path src = fs::canonical(source, ec);
    if (ec)
        return false;
    const fs::path game = fs::weakly_canonical(store::game_dir(), ec);
    return !ec && at_or_below(game, src);
}

util::Status copy_entries(const fs::path &game_dir, const std::vector<std::string> &entries,
                          const fs::path &pack_dir, std::vector<std::string> &left_out) {
    auto source = platform::Folder::open_instance(game_dir, LinkBound(game_dir).targets());
    if (!source)
        return util::propagate(source);
    auto games = platform::Folder::open(pack_dir.parent_path(), true);
    auto dest = games ? games->pack(pack_dir.filename(), true)
                      : util::Result<platform::Folder>(util::propagate(games));
    if (!dest)
        return util::propagate(dest);
    CopyWalk walk(left_out);
    walk.exclude(pack_dir);
    walk.exclude(game_dir); // a link back to the top would copy everything once more
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string shown = util::to_utf8_lossy(entries[i]);
        api::emit_port_progress(fmt::format("Копируем {}…", shown),
                                static_cast<float>(i) / static_cast<float>(entries.size()));
        if (auto done = walk.copy(*source, entries[i], *dest, entries[i], shown); !done)
            return util::err(fmt::format("{}: {}", shown, done.error()));
    }
    return {};
}

void discard_pack(const std::string &id) {
    sources::remove_pack(id);
    if (auto games = platform::Folder::open(store::game_dir()))
        (void)games->remove(id); // what cannot be removed now is only a leftover folder
}

} // namespace

util::Result<Json> inspect_folder(const fs::path &folder) {
    const auto sources = launcher_sources();
    // Each reader runs once: a guess from mods costs archive-tool runs per jar.
    std::vector<std::optional<Json>> found;
    // found[i] belongs to sources[i], which the selection below relies on. folder_guess later
    // points into found, so nothing may be added to it after this loop.
    for (const auto &source : sources)
        found.push_back(read_instance(source.label, folder));
    const Json *folder_guess = nullptr;
    for (const auto &one : found)
        if (one && util::flag(*one, "guessed"))
            folder_guess = &*one;
    // What a launcher's own metadata says comes before what is guessed from mods; the guess of
    // the Modrinth reader counts only for a folder that is a Modrinth profile.
    for (const bool guessed : {false, true}) {
        // The first round accepts only results not marked as guessed, the second only guessed
        // ones. A result without a Minecraft version is passed over in both.
        for (size_t i = 0; i < sources.size(); ++i) {
            auto &one = found[i];
            if (!one || util::flag(*one, "guessed") != guessed ||
                sources::stringify_value(util::member(*one, "minecraft")).empty())
                continue;
            if (guessed && !has_file(folder, "profile.json"))
                continue;
            return finish_instance(std::move(*one), sources[i].label);
        }
    }
    const fs::path game = plain_game_dir(folder);
    if (!is_folder(game / "mods") && !is_folder(game / "config"))
        return util::err(kNoGame);
    // The same folder was guessed by a reader already.
    Json out = folder_guess && game == folder ? *folder_guess : guess_from_mods(game);
    fs::path named = folder;
    // A path with a trailing slash has an empty file name: /packs/Sky/ must become /packs/Sky
    // before Sky can be taken as the name.
    if (!named.has_filename())
        named = named.parent_path();
    out["name"] = text_of(named.filename());
    out["gameDir"] = text_of(game);
    return finish_instance(std::move(out), kFolderLabel);
}

std::vector<std::string> next_import_entry(const std::vector<std::string> &entries,
                                           const Json &include) {
    std::vector<std::string> out;
    for (const auto &name : entries) {
        const std::string lower = util::ascii_lower(name);
        if (kSkipped.count(lower) || lower.starts_with(kLauncherFilePrefix) ||
            ends_with(lower, ".log") || ends_with(lower, ".dll"))
            continue;
        if (kOptional.count(lower) && !util::flag(include, lower))
            continue;
        out.push_back(name);
    }
    return out;
}

util::Result<Imported> import_instance(const Json &request) {
    const fs::path game_dir(sources::stringify_value(util::member(request, "gameDir")));
    std::error_code ec;
    // A relative path would be read against our own working folder.
    if (!game_dir.is_absolute() || !fs::exists(game_dir, ec))
        return util::err("Папка сборки не найдена");
    if (holds_game_dir(game_dir))
        return util::err(kHoldsGameDir);
    const std::string minecraft =
        safe_version(sources::stringify_value(util::member(request, "minecraft")));
    if (minecraft.empty())
        return util::err("Укажите версию Minecraft");
    const Json &asked = util::member(request, "loader");
    Json loader =
        loader_spec(sources::stringify_value(util::member(asked, "type")),
                    safe_version(sources::stringify_value(util::member(asked, "version"))));
    const std::string type = loader["type"].get<std::string>();
    if (type != "vanilla" && loader["version"].get<std::string>().empty()) {
        api::emit_port_progress("Подбираем версию загрузчика…", 0);
        auto picked = sources::pick_loader_version(type, minecraft);
        if (!picked)
            return util::propagate(picked);
        loader["version"] = *picked;
    }
    auto names = top_level_names(game_dir);
    if (!names)
        return util::propagate(names);
    const auto entries = next_import_entry(*names, util::member(request, "include"));
    std::string ported_from = ported_key(game_dir);
    if (ported_from.empty())
        ported_from = text_of(game_dir);
    auto id = sources::create_custom_pack(Json{{"name", util::member(request, "name")},
                                               {"minecraft", minecraft},
                                               {"loader", loader},
                                               {"portedFrom", ported_from}});
    if (!id)
        return util::propagate(id);
    // The game folder setting may be unusable: never fall back to our working folder.
    auto pack_dir = store::instance_dir(*id);
    Imported out{.id = *id, .leftOut = {}};
    util::Status copied = pack_dir && pack_dir->is_absolute()
                              ? copy_entries(game_dir, entries, *pack_dir, out.leftOut)
                              : util::Status(util::err("Папка игры лаунчера не задана"));
    if (!copied) {
        discard_pack(*id);
        return util::err(copied.error());
    }
    api::emit_port_progress(done_text(out.leftOut), 1);
    return out;
}

std::string done_text(const std::vector<std::string> &left_out) {
    if (left_out.empty())
        return "Готово";
    std::string names;
    for (size_t i = 0; i < left_out.size() && i < kNamedLeftOut; ++i)
        names += (i ? ", " : "") + left_out[i];
    if (left_out.size() > kNamedLeftOut)
        names += fmt::format(" и ещё {}", left_out.size() - kNamedLeftOut);
    return fmt::format("Готово. Не перенесены ссылки: {}", names);
}

util::Status copy_tree_into(const platform::Folder &source, const fs::path &rel,
                            const platform::Folder &dest, const std::string &name,
                            std::vector<std::string> &left_out) {
    CopyWalk walk(left_out);
    return walk.copy(source, rel, dest, name, util::to_utf8_lossy(rel.generic_string()));
}

} // namespace porting
