/*
 * Finds game instances kept by other launchers and turns their metadata into one JSON shape
 * holding name, minecraft, loader and gameDir. scan_launchers drives it: candidates gathers the
 * instance folders, read_all parses them on several threads through read_instance, and
 * finish_instance adds the launcher label and jar count. The official launcher's profiles are
 * appended after those, and then each entry is checked against the stored custom packs for its
 * ported mark. Text from foreign files passes through safe_version before it becomes a loader
 * version. LinkBound stands beside this flow and decides which targets an instance's links may
 * lead to; candidates uses it for instances that are links themselves.
 */
#include "porting/instances.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "api_base/text.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/os_values.h"
#include "porting/guess.h"
#include "sources/pack_list.h"
#include "store/store.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace porting {

namespace {

using util::member;

// Profiles are guessed side by side: each guess mostly waits on archive-tool runs.
constexpr unsigned kScanThreads = 8;

// A path with a trailing separator has an empty last component, so "/a/b/" steps up to "/a/b" and
// gives "b" instead of an empty name.
std::string folder_name(const fs::path &folder) {
    fs::path p = folder;
    if (!p.has_filename())
        p = p.parent_path();
    return util::to_utf8_lossy(p.filename().string());
}

// The folder name stands in when the metadata has no name or holds something other than a string
// there.
std::string name_or(const Json &v, const fs::path &folder) {
    return v.is_string() ? v.get<std::string>() : folder_name(folder);
}

Json instance(std::string name, std::string minecraft, Json loader, const fs::path &game_dir) {
    return Json{{"name", std::move(name)},
                {"minecraft", std::move(minecraft)},
                {"loader", std::move(loader)},
                {"gameDir", util::to_utf8_lossy(game_dir.string())}};
}

// The version may be any JSON value. If its text is not a safe file name the version becomes "",
// but the loader type is kept.
Json safe_loader(std::string_view type, const Json &version) {
    return loader_spec(type, safe_version(sources::stringify_value(version)));
}

bool is_folder(const fs::path &p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The game version must be a string for the folder to count as an instance; a missing loader just
// means vanilla.
std::optional<Json> read_minecraftx(const fs::path &folder) {
    auto doc = read_json_file(folder / "instance.json");
    if (!doc)
        return std::nullopt;
    const Json &runtime = member(*doc, "runtime");
    const Json &mc = member(runtime, "minecraft");
    if (!mc.is_string())
        return std::nullopt;
    Json loader = vanilla_loader();
    // The order is the priority: if several loader keys are filled, the first in this list wins.
    for (auto [key, type] :
         {std::pair{"neoForged", "neoforge"}, std::pair{"forge", "forge"},
          std::pair{"fabricLoader", "fabric"}, std::pair{"quiltLoader", "quilt"}}) {
        const Json &v = member(runtime, key);
        // An empty value and a literal false both count as "loader not installed", and the search
        // goes on to the next key.
        if (!sources::stringify_value(v).empty() && v != Json(false)) {
            loader = safe_loader(type, v);
            break;
        }
    }
    return instance(name_or(member(*doc, "name"), folder), safe_version(mc.get<std::string>()),
                    std::move(loader), folder);
}

// The loader is a single id string here, so parse_loader_id splits it into type and version; an id
// it does not recognise is listed as vanilla.
std::optional<Json> read_curseforge(const fs::path &folder) {
    auto doc = read_json_file(folder / "minecraftinstance.json");
    if (!doc)
        return std::nullopt;
    const Json &mc = member(*doc, "gameVersion");
    if (!mc.is_string())
        return std::nullopt;
    Json loader =
        parse_loader_id(sources::stringify_value(member(member(*doc, "baseModLoader"), "name")))
            .value_or(vanilla_loader());
    return instance(name_or(member(*doc, "name"), folder), safe_version(mc.get<std::string>()),
                    std::move(loader), folder);
}

// Returns a pointer to the element itself, not a copy, so the document must outlive it; read_prism
// keeps its document until it returns.
const Json *mmc_component(const Json &pack, std::string_view uid) {
    for (const Json &c : util::list(pack, "components"))
        if (member(c, "uid") == Json(uid))
            return &c;
    return nullptr;
}

// The value after "name=" on the first line of instance.cfg that starts with it.
std::optional<std::string> cfg_name(const fs::path &folder) {
    auto dir = platform::Folder::open(folder);
    if (!dir)
        return std::nullopt;
    auto text = dir->read("instance.cfg", kMaxMetadataBytes);
    if (!text)
        return std::nullopt;
    size_t start = 0;
    // After the last line `start` becomes size + 1, which ends the loop. For "a=1\nname=X" the
    // lines begin at 0 and 4, and the second one returns "X".
    while (start <= text->size()) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();
        std::string_view line(text->data() + start, end - start);
        // Files with "\r\n" line ends would otherwise leave a "\r" at the end of the name.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.rfind("name=", 0) == 0)
            return util::to_utf8_lossy(line.substr(5));
        start = end + 1;
    }
    return std::nullopt;
}

// With both subfolders present "minecraft" wins; with neither, the instance folder itself is taken
// as the game folder.
fs::path pick_game_dir(const fs::path &folder) {
    for (const char *sub : {"minecraft", ".minecraft"})
        if (is_folder(folder / sub))
            return folder / sub;
    return folder;
}

// Versions come from the component list in mmc-pack.json, while the name comes from instance.cfg.
// The game folder may be a subfolder of the instance, unlike in the other readers.
std::optional<Json> read_prism(const fs::path &folder) {
    auto doc = read_json_file(folder / "mmc-pack.json");
    if (!doc)
        return std::nullopt;
    const Json *mc = mmc_component(*doc, "net.minecraft");
    if (!mc)
        return std::nullopt;
    Json loader = vanilla_loader();
    for (auto [uid, type] :
         {std::pair{"net.neoforged", "neoforge"}, std::pair{"net.minecraftforge", "forge"},
          std::pair{"net.fabricmc.fabric-loader", "fabric"},
          std::pair{"org.quiltmc.quilt-loader", "quilt"}}) {
        if (const Json *c = mmc_component(*doc, uid)) {
            loader = safe_loader(type, member(*c, "version"));
            break;
        }
    }
    return instance(cfg_name(folder).value_or(folder_name(folder)),
                    safe_version(sources::stringify_value(member(*mc, "version"))),
                    std::move(loader), pick_game_dir(folder));
}

std::optional<Json> read_modrinth(const fs::path &folder) {
    // `meta` has to be a copy: the parsed document is a temporary that is gone at the end of this
    // statement, and a reference into it would dangle.
    const Json meta = member(read_json_file(folder / "profile.json").value_or(Json()), "metadata");
    const Json &mc = member(meta, "game_version");
    // Without a usable profile.json the entry is guessed from the mods, so this reader still
    // returns an instance where the others return nothing. The name and gameDir are set here,
    // after the guess.
    if (!mc.is_string()) {
        Json guess = guess_from_mods(folder);
        guess["name"] = folder_name(folder);
        guess["gameDir"] = util::to_utf8_lossy(folder.string());
        return guess;
    }
    Json loader = vanilla_loader();
    const std::string type = sources::stringify_value(member(meta, "loader"));
    // Any other loader name leaves the entry as vanilla.
    if (type == "forge" || type == "neoforge" || type == "fabric" || type == "quilt")
        loader = safe_loader(type, member(member(meta, "loader_version"), "id"));
    return instance(name_or(member(meta, "name"), folder), safe_version(mc.get<std::string>()),
                    std::move(loader), folder);
}

// Shares the file name instance.json with read_minecraftx but expects other keys; the Minecraft
// version is the top-level "id", and the name and loader sit under "launcher".
std::optional<Json> read_atlauncher(const fs::path &folder) {
    auto doc = read_json_file(folder / "instance.json");
    if (!doc)
        return std::nullopt;
    const Json &id = member(*doc, "id");
    if (!id.is_string())
        return std::nullopt;
    const Json &launcher = member(*doc, "launcher");
    const Json &lv = member(launcher, "loaderVersion");
    Json loader = vanilla_loader();
    // Lower-cased first, so "Forge" and "forge" both match the names below.
    const std::string type = util::ascii_lower(sources::stringify_value(member(lv, "type")));
    if (type == "forge" || type == "neoforge" || type == "fabric" || type == "quilt")
        loader = safe_loader(type, member(lv, "version"));
    return instance(name_or(member(launcher, "name"), folder), safe_version(id.get<std::string>()),
                    std::move(loader), folder);
}

// The rest after "fabric-loader-" or "quilt-loader-" when a "-" follows in it; else the id.
std::string official_version_candidate(const std::string &id) {
    for (std::string_view prefix : {"fabric-loader-", "quilt-loader-"}) {
        if (id.rfind(prefix, 0) != 0)
            continue;
        // For "fabric-loader-0.15.7-1.20.1" the rest is "0.15.7-1.20.1", and cutting after its
        // first dash leaves the game version "1.20.1". An id with no second part is returned
        // whole.
        const std::string rest = id.substr(prefix.size());
        const size_t dash = rest.find('-');
        if (dash != std::string::npos)
            return rest.substr(dash + 1);
        break;
    }
    return id;
}

// A missing folder, file or profiles object gives an empty list. A profile that cannot be used is
// skipped without affecting the others.
std::vector<Json> official_profiles() {
    std::vector<Json> out;
    const fs::path shared = platform::official_launcher_dir();
    if (shared.empty())
        return out;
    auto doc = read_json_file(shared / "launcher_profiles.json");
    if (!doc)
        return out;
    const Json &profiles = member(*doc, "profiles");
    if (!profiles.is_object())
        return out;
    for (const auto &[key, p] : profiles.items()) {
        const Json &dir = member(p, "gameDir");
        fs::path game_dir = shared;
        if (dir.is_string()) {
            game_dir = fs::path(dir.get<std::string>());
            // A relative folder would be read against our own working folder.
            if (!game_dir.is_absolute())
                continue;
        }
        // A profile with no gameDir plays in the shared folder, and it is listed only when that
        // folder has mod jars.
        if (dir.is_null() && list_mod_jars(game_dir).empty())
            continue;
        const std::string id = sources::stringify_value(member(p, "lastVersionId"));
        // The game version is taken out of the version id, so a profile whose id yields no version
        // number is left out, as is one whose folder does not exist.
        auto minecraft = first_version_number(official_version_candidate(id));
        if (!minecraft || !is_folder(game_dir))
            continue;
        const Json &name = member(p, "name");
        Json entry{{"launcher", kOfficialLabel},
                   {"name", name.is_string() && !name.get<std::string>().empty()
                                ? name.get<std::string>()
                                : id},
                   {"minecraft", *minecraft},
                   {"loader", parse_loader_id(id).value_or(vanilla_loader())},
                   {"gameDir", util::to_utf8_lossy(game_dir.string())}};
        out.push_back(finish_instance(std::move(entry), kOfficialLabel));
    }
    return out;
}

// The label travels with the folder because read_instance picks the metadata format by it.
struct Candidate {
    std::string label;
    fs::path folder;
};

// An instance moved elsewhere (another disk) and linked back into the root. The link stands in
// the root, so the root and every folder above it are out of bounds.
bool is_linked_instance(const fs::path &root, const std::string &name) {
    // A link that leads nowhere makes canonical set `ec`, so it is refused, as is a link to a
    // plain file.
    std::error_code ec;
    const fs::path target = fs::canonical(root / name, ec);
    return !ec && fs::is_directory(target, ec) && LinkBound(root).allows(target);
}

std::vector<Candidate> candidates() {
    std::vector<Candidate> out;
    for (const auto &source : launcher_sources()) {
        for (const auto &root : source.roots) {
            auto dir = platform::Folder::open(root);
            if (!dir)
                continue;
            // Links are reported apart from real folders. Those that pass is_linked_instance join
            // `names` before the sort, so linked instances take their place among the others by
            // name.
            std::vector<std::string> names, links;
            for (const auto &e : dir->list({}, &links))
                if (e.kind == platform::EntryKind::Folder)
                    names.push_back(e.name);
            for (auto &link : links)
                if (is_linked_instance(root, link))
                    names.push_back(std::move(link));
            // Sorted by name: the file system's own order is not stable.
            std::sort(names.begin(), names.end());
            for (const auto &name : names)
                out.push_back({source.label, root / name});
        }
    }
    return out;
}

// Reads every candidate, several at once, keeping their order.
std::vector<std::optional<Json>> read_all(const std::vector<Candidate> &list) {
    // Sized up front and not resized later: each thread writes just the slots whose index it drew,
    // so the results need no lock and stay in the order of `list`.
    std::vector<std::optional<Json>> results(list.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        // fetch_add hands out each index once. With three candidates the threads draw 0, 1 and 2
        // between them, and a draw of 3 or more ends a thread's loop.
        for (size_t i; (i = next.fetch_add(1)) < list.size();) {
            // An exception that escaped a thread's function would end the whole process.
            try {
                results[i] = read_instance(list[i].label, list[i].folder);
            } catch (...) {
                results[i].reset(); // an instance that cannot be read is just not listed
            }
        }
    };
    std::vector<std::thread> threads;
    const unsigned n = std::min<size_t>(kScanThreads, list.size());
    // Counting starts at 1 because the calling thread works too: 5 candidates mean 4 helpers, 20
    // mean 7, and an empty list starts none.
    for (unsigned t = 1; t < n; ++t) {
        // Letting this exception out would destroy threads that are still joinable, which
        // terminates the process.
        try {
            threads.emplace_back(work);
        } catch (const std::system_error &) {
            break; // fewer helpers: the caller's thread does the rest
        }
    }
    work();
    // The workers use `results`, `next` and `list` by reference, so all must be finished before
    // this function returns.
    for (auto &t : threads)
        t.join();
    return results;
}

// Copies the paths out while the store is locked, so scan_launchers can compare against them after
// the lock is released. Paths are kept in their path_compare_text form, and lookups must use the
// same form.
std::set<std::string> ported_set() {
    std::set<std::string> out;
    auto guard = store::lock();
    for (const Json &rec : util::list(guard.doc(), "customPacks")) {
        const Json &from = member(rec, "portedFrom");
        if (from.is_string())
            out.insert(platform::path_compare_text(from.get<std::string>()));
    }
    return out;
}

// The path without empty components (a trailing "/").
fs::path plain(const fs::path &p) {
    // "/a/b/" iterates as "/", "a", "b" and an empty part. Left in a root, that empty part would
    // match no component of "/a/b/c", and the comparisons below would fail.
    fs::path out;
    for (const auto &part : p)
        if (!part.empty())
            out /= part;
    return out;
}

// Resolved as far as it exists; as written (made normal) when it cannot be.
fs::path resolved(const fs::path &p) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(p, ec);
    return plain(ec ? p.lexically_normal() : out);
}

// Compares whole components, so "/a/bc" is not below "/a/b". The root itself does not count
// either: for equal paths `p` is at the end.
bool strictly_below(const fs::path &path, const fs::path &root) {
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return r == root.end() && p != path.end();
}

// The other launchers' own data folders: where each keeps its instance folders, and the
// official launcher's.
std::vector<fs::path> launcher_data_dirs() {
    using platform::OtherLauncher;
    // The platform reports the folders that hold the instances; the parent of each is taken as
    // that launcher's data folder.
    std::vector<fs::path> out;
    for (auto which : {OtherLauncher::MinecraftX, OtherLauncher::CurseForge, OtherLauncher::Prism,
                       OtherLauncher::ModrinthApp, OtherLauncher::ATLauncher})
        for (const auto &root : platform::launcher_instance_roots(which))
            out.push_back(root.parent_path());
    if (fs::path official = platform::official_launcher_dir(); !official.empty())
        out.push_back(std::move(official));
    return out;
}

} // namespace

// The four-iterator mismatch stops at the end of the shorter path, so a `path` shorter than `root`
// is handled and gives false. Equal paths give true.
bool at_or_below(const fs::path &path, const fs::path &root) {
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// Keeps the instance both as named and as resolved, since either spelling may run through links.
// The allowed roots are stored resolved, because allows() receives resolved targets.
LinkBound::LinkBound(const fs::path &instance) {
    const fs::path named = plain(instance.lexically_normal());
    const fs::path real = resolved(instance);
    above_ = {named, real};
    for (const auto &dir : launcher_data_dirs()) {
        const fs::path data = resolved(dir);
        // Either spelling is enough, so an instance moved to another disk and linked back still
        // belongs to its launcher. A folder outside all the data folders gets none of them as a
        // root.
        if (strictly_below(named, plain(dir.lexically_normal())) || strictly_below(real, data))
            within_.push_back(data);
    }
    // An empty or relative path is skipped; resolving it would tie the bound to the current
    // working folder.
    if (const fs::path game = store::game_dir(); game.is_absolute())
        within_.push_back(resolved(game));
    if (const fs::path home = platform::home_dir(); home.is_absolute())
        home_ = resolved(home);
}

// The order matters: the ban on the instance and the folders above it comes first and overrides
// both permissions that follow.
bool LinkBound::allows(const fs::path &target) const {
    const fs::path t = plain(target);
    if (!t.is_absolute())
        return false;
    // A folder above the instance would copy the instance into itself, and far more besides.
    for (const auto &instance : above_)
        if (at_or_below(instance, t))
            return false;
    // Asked before the home rule, so a launcher data folder that itself lies in a hidden folder of
    // home is still allowed. The roots themselves are not, only what is below them.
    for (const auto &root : within_)
        if (strictly_below(t, root))
            return true;
    // A home equal to the file system root would let in nearly everything, so it is treated like
    // an unknown one.
    if (home_.empty() || home_ == home_.root_path() || !strictly_below(t, home_))
        return false;
    // The hidden folders of home hold keys, tokens and other programs' settings.
    const auto first = std::next(t.begin(), std::distance(home_.begin(), home_.end()));
    // With home "/home/u" (three components) the fourth one decides: "/home/u/.ssh/x" gives ".ssh"
    // and is refused, "/home/u/games/x" gives "games" and passes. strictly_below has made sure
    // that this component exists.
    return !first->native().starts_with('.');
}

// The bound is captured by value, so the returned function stays usable after this object is gone.
platform::LinkTargets LinkBound::targets() const {
    return [bound = *this](const fs::path &target) { return bound.allows(target); };
}

std::vector<LauncherSource> launcher_sources() {
    using platform::OtherLauncher;
    // These labels are also the keys that read_instance compares. A label changed in one place
    // alone makes that launcher's instances vanish from the scan, since an unknown label reads as
    // nothing.
    return {{".minecraftx", platform::launcher_instance_roots(OtherLauncher::MinecraftX)},
            {"CurseForge", platform::launcher_instance_roots(OtherLauncher::CurseForge)},
            {"Prism Launcher", platform::launcher_instance_roots(OtherLauncher::Prism)},
            {"Modrinth App", platform::launcher_instance_roots(OtherLauncher::ModrinthApp)},
            {"ATLauncher", platform::launcher_instance_roots(OtherLauncher::ATLauncher)}};
}

Json scan_launchers() {
    std::vector<Json> found;
    const auto list = candidates();
    auto read = read_all(list);
    // `read` has the same length and order as `list`, so one index joins an instance to its label.
    for (size_t i = 0; i < list.size(); ++i) {
        if (!read[i])
            continue;
        // An entry without a game version is dropped unless it was guessed from mods; a guess
        // stays listed even when the version is unknown.
        if (sources::stringify_value(member(*read[i], "minecraft")).empty() &&
            !util::flag(*read[i], "guessed"))
            continue;
        found.push_back(finish_instance(std::move(*read[i]), list[i].label));
    }
    for (auto &p : official_profiles())
        found.push_back(std::move(p));
    const std::set<std::string> ported = ported_set();
    Json out = Json::array();
    for (auto &entry : found) {
        // The key is empty when the folder cannot be resolved, and such an entry is not marked as
        // ported. Otherwise it goes through path_compare_text, as the stored paths did in
        // ported_set.
        const std::string key = ported_key(fs::path(util::str(entry, "gameDir")));
        entry["ported"] = !key.empty() && ported.count(platform::path_compare_text(key)) > 0;
        out.push_back(std::move(entry));
    }
    return out;
}

// The label alone selects the reader, and the folder's contents are not probed: two of the
// launchers use the same metadata file name.
std::optional<Json> read_instance(std::string_view label, const fs::path &folder) {
    if (label == ".minecraftx")
        return read_minecraftx(folder);
    if (label == "CurseForge")
        return read_curseforge(folder);
    if (label == "Prism Launcher")
        return read_prism(folder);
    if (label == "Modrinth App")
        return read_modrinth(folder);
    if (label == "ATLauncher")
        return read_atlauncher(folder);
    return std::nullopt;
}

// Needs gameDir to be set already, as the jars are counted there.
Json finish_instance(Json instance, std::string_view label) {
    instance["launcher"] = std::string(label);
    instance["mods"] = list_mod_jars(fs::path(util::str(instance, "gameDir"))).size();
    return instance;
}

std::vector<fs::path> list_mod_jars(const fs::path &folder) {
    std::vector<fs::path> out;
    if (folder.empty())
        return out;
    auto dir = platform::Folder::open_instance(folder); // a linked mods folder or jar counts
    if (!dir)
        return out;
    for (const auto &e : dir->list("mods")) {
        const fs::path name(e.name);
        // The last extension counts: "A.JAR" is listed, while "a.jar.disabled" has the extension
        // ".disabled" and is not.
        if (e.kind == platform::EntryKind::File &&
            util::ascii_lower(name.extension().string()) == ".jar")
            out.push_back(folder / "mods" / name);
    }
    return out;
}

// The version is stored as text whatever JSON type it came in.
Json loader_spec(std::string_view type, const Json &version) {
    return Json{{"type", std::string(type)}, {"version", sources::stringify_value(version)}};
}

Json vanilla_loader() {
    return loader_spec("vanilla", "");
}

// Takes ids in several layouts, such as "forge-47.2.0" or "fabric-loader-0.15.7-1.20.1", and looks
// for the loader name anywhere in the lower-cased text. Gives nothing when no known loader fits.
std::optional<Json> parse_loader_id(std::string_view text) {
    const std::string lower = util::ascii_lower(text);
    auto version_chars = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    };
    // "neoforge" has to be tried first, because "neoforge-" contains "forge-".
    for (std::string_view name : {"neoforge", "forge"}) {
        const std::string needle = std::string(name) + "-";
        size_t at = lower.find(needle);
        while (at != std::string::npos && name == "forge" && at >= 3 &&
               lower.compare(at - 3, 3, "neo") == 0)
            at = lower.find(needle, at + 1);
        if (at == std::string::npos)
            continue;
        size_t end = at + needle.size();
        while (end < lower.size() && version_chars(lower[end]))
            ++end;
        std::string version = lower.substr(at + needle.size(), end - at - needle.size());
        // Drops a game version placed before the loader's: "forge-1.20.1-47.2.0" gives
        // "1.20.1-47.2.0", whose part before the dash has a dot, so "47.2.0" remains. Without a
        // dash the text is kept whole.
        if (version.rfind("1.", 0) == 0) {
            const size_t dash = version.find('-');
            if (dash != std::string::npos && dash >= 2 &&
                version.substr(0, dash).find('.') != std::string::npos)
                version = version.substr(dash + 1);
        }
        return loader_spec(name, safe_version(version));
    }
    for (std::string_view name : {"fabric", "quilt"}) {
        const size_t at = lower.find(name);
        if (at == std::string::npos)
            continue;
        // For "fabric-loader-0.15.7-1.20.1" this leaves "-loader-0.15.7-1.20.1"; the loops strip
        // "-loader" and the dash, and the run of digits and dots ends at the next dash, giving
        // "0.15.7".
        std::string_view rest = std::string_view(lower).substr(at + name.size());
        while (rest.rfind("-loader", 0) == 0)
            rest.remove_prefix(7);
        while (!rest.empty() && rest.front() == '-')
            rest.remove_prefix(1);
        size_t n = 0;
        while (n < rest.size() && ((rest[n] >= '0' && rest[n] <= '9') || rest[n] == '.'))
            ++n;
        // A name with no version behind it is not accepted, unlike in the forge branch, where an
        // empty version still yields a loader.
        if (n > 0)
            return loader_spec(name, safe_version(rest.substr(0, n)));
    }
    return std::nullopt;
}

// All failures look the same to the callers, which then treat the folder as not being an instance
// or fall back to a guess.
std::optional<Json> read_json_file(const fs::path &file) {
    auto dir = platform::Folder::open(file.parent_path());
    if (!dir)
        return std::nullopt;
    auto text = dir->read(file.filename(), kMaxMetadataBytes);
    Json doc;
    if (!text || !util::try_parse(*text, doc))
        return std::nullopt;
    return doc;
}

std::string safe_version(std::string_view text) {
    // The joined path is thrown away; the call serves just as the test of whether `text` is
    // acceptable as one file name.
    return api::join_safe_name("x", text) ? std::string(text) : std::string();
}

std::string ported_key(const fs::path &path) {
    if (path.empty())
        return "";
    std::error_code ec;
    // canonical needs the path to exist and follows its links, so an instance reached through a
    // link and the same one reached directly share one key.
    const fs::path resolved = fs::canonical(path, ec);
    if (ec)
        return "";
    return util::to_utf8_lossy(resolved.string());
}

} // namespace porting
