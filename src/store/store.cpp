// The store: launcher.json loaded at the first lock, saved whole under the lock.
#include "store/store.h"

#include <system_error>

#include "platform/fs.h"
#include "util/utf8.h"

namespace store {

namespace {

constexpr const char *kDataFolderName = "Zelto Launcher";
constexpr const char *kFileName = "launcher.json";
constexpr const char *kTempName = "launcher.json.tmp";
constexpr const char *kBrokenPrefix = "launcher.json.broken-";
constexpr const char *kCurrentManifestUrl = "https://zelto.su/packs/modpacks.json";
constexpr const char *kFormerManifestUrl = "https://zelto-launcher.com/modpacks.json";
constexpr const char *kPackKeys[] = {"memoryMb", "jvmArgs", "javaPath"};

// The process-wide store: the document, whether it was loaded, and whether the file found
// at the load existed but could not be used (it is kept aside before the first save).
struct State {
    std::mutex mu;
    Json doc = Json::object();
    bool loaded = false;
    bool keep_broken_file = false;
};

State &state() {
    static State s;
    return s;
}

struct Loaded {
    Json doc;
    bool broken = false;
};

bool file_exists(const fs::path &p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

Loaded read_document() {
    Loaded out{Json::object(), false};
    const fs::path file = file_path();
    if (!file_exists(file))
        return out;
    auto text = platform::read_file(file);
    Json parsed;
    if (!text || !util::is_valid_utf8(*text) || !util::try_parse(*text, parsed) ||
        !parsed.is_object()) {
        out.broken = true;
        return out;
    }
    out.doc = std::move(parsed);
    return out;
}

void add_guaranteed_keys(Json &doc) {
    if (!doc.contains("settings"))
        doc["settings"] = Json::object();
    if (!doc.contains("accounts"))
        doc["accounts"] = Json::array();
    if (!doc.contains("selectedAccount"))
        doc["selectedAccount"] = nullptr;
    if (!doc.contains("installed"))
        doc["installed"] = Json::object();
}

void migrate_manifest_url(Json &doc) {
    Json &settings = doc["settings"];
    if (!settings.is_object())
        return;
    auto it = settings.find("manifestUrl");
    if (it != settings.end() && it->is_string() && it->get<std::string>() == kFormerManifestUrl)
        *it = kCurrentManifestUrl;
}

Loaded load_document() {
    Loaded l = read_document();
    add_guaranteed_keys(l.doc);
    migrate_manifest_url(l.doc);
    return l;
}

void ensure_loaded(State &s) {
    if (s.loaded)
        return;
    Loaded l = load_document();
    s.doc = std::move(l.doc);
    s.keep_broken_file = l.broken;
    s.loaded = true;
}

// Keeps the unusable store file under "launcher.json.broken-<ms>": a hard link (the old
// bytes survive the rename over launcher.json), else a copy, else a rename. False when the
// file could not be kept, so the save must not replace it.
bool keep_broken_file(const fs::path &file) {
    if (!file_exists(file))
        return true;
    const std::string base = kBrokenPrefix + std::to_string(now_ms());
    for (int n = 0; n < 100; ++n) {
        fs::path aside = file.parent_path() / (n == 0 ? base : base + "-" + std::to_string(n));
        if (file_exists(aside))
            continue;
        std::error_code ec;
        fs::create_hard_link(file, aside, ec);
        if (!ec)
            return true;
        ec.clear();
        if (fs::copy_file(file, aside, fs::copy_options::none, ec) && !ec)
            return true;
        fs::remove(aside, ec);
        ec.clear();
        fs::rename(file, aside, ec);
        return !ec;
    }
    return false;
}

// The object member to write into: a missing or non-object value becomes {}.
Json &writable_object(Json &doc, std::string_view key) {
    Json &v = doc[std::string(key)];
    if (!v.is_object())
        v = Json::object();
    return v;
}

Json defaults() {
    return Json{
        {"manifestUrl", kCurrentManifestUrl},
        {"channel", "stable"},
        {"backupWorlds", true},
        {"gameDir", util::to_utf8_lossy((data_dir() / "instances").string())},
        {"javaPath", ""},
        {"memoryMb", 6144},
        {"jvmArgs", ""},
        {"width", 1280},
        {"height", 720},
        {"fullscreen", false},
        {"closeOnLaunch", true},
        {"curseforgeApiKey", ""},
        {"lastPack", nullptr},
    };
}

bool is_empty_or_null(const Json &v) {
    return v.is_null() || (v.is_string() && v.get_ref<const std::string &>().empty());
}

// Only a non-empty absolute path names a game folder; anything else (null, "", a number, a
// relative path) would put pack folders and backups in the process's working folder.
bool is_usable_game_dir(const Json &v) {
    return v.is_string() && fs::path(v.get_ref<const std::string &>()).is_absolute();
}

// The effective settings without decoding the CurseForge key.
Json effective_settings() {
    Json result = defaults();
    auto g = lock();
    const Json &stored = util::member(*g, "settings");
    if (stored.is_object()) {
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            // A stored gameDir that is no usable folder keeps the default game folder.
            if (it.key() == "gameDir" && !is_usable_game_dir(it.value()))
                continue;
            result[it.key()] = it.value();
        }
    }
    return result;
}

// The CurseForge key as the page sees it: a protected value decoded, an old plain value as
// it is; a protected value that cannot be decoded reads as "".
void reveal_curseforge_key(Json &settings) {
    auto it = settings.find("curseforgeApiKey");
    if (it == settings.end() || !it->is_string())
        return;
    const std::string &stored = it->get_ref<const std::string &>();
    if (stored.rfind("dpapi:", 0) != 0)
        return;
    *it = unprotect_text(stored).value_or("");
}

// The patch with a plain CurseForge key replaced by its protected form ("" when protection
// fails, so the clear text never reaches the store).
Json protect_patch(const Json &patch) {
    if (!patch.is_object())
        return patch;
    auto it = patch.find("curseforgeApiKey");
    if (it == patch.end() || !it->is_string() || it->get_ref<const std::string &>().empty())
        return patch;
    Json out = patch;
    out["curseforgeApiKey"] = protect_text(it->get_ref<const std::string &>()).value_or("");
    return out;
}

bool is_plain_name_char(unsigned char c) {
    return c >= 0x20 && c != 0x7F && c != '/' && c != '\\';
}

} // namespace

Guard lock() {
    State &s = state();
    std::unique_lock lk(s.mu);
    ensure_loaded(s);
    return Guard(std::move(lk), s.doc);
}

void load_once() {
    auto g = lock();
}

Json load() {
    return load_document().doc;
}

void save(Guard &g) {
    State &s = state();
    const fs::path dir = data_dir();
    const fs::path file = dir / kFileName;
    const fs::path tmp = dir / kTempName;
    // Without the folder the write just below fails, and that ends the save.
    (void)platform::create_private_dir(dir);
    const std::string text = util::dump_pretty(g.doc());
    if (!platform::write_file_synced(tmp, text))
        return;
    if (s.keep_broken_file) {
        if (!keep_broken_file(file))
            return;
        s.keep_broken_file = false;
    }
    std::error_code ec;
    fs::rename(tmp, file, ec);
    if (ec)
        return;
    platform::sync_dir(dir);
}

Json settings() {
    Json result = effective_settings();
    reveal_curseforge_key(result);
    return result;
}

Json set_settings(const Json &patch) {
    const Json stored_patch = protect_patch(patch);
    {
        auto g = lock();
        if (stored_patch.is_object()) {
            Json &target = writable_object(*g, "settings");
            for (auto it = stored_patch.begin(); it != stored_patch.end(); ++it)
                target[it.key()] = it.value();
        }
        save(g);
    }
    return settings();
}

Json pack_settings(std::string_view pack_id) {
    Json result = settings();
    auto g = lock();
    const Json &own = util::member(util::member(*g, "packSettings"), pack_id);
    for (const char *key : kPackKeys) {
        const Json &v = util::member(own, key);
        if (!is_empty_or_null(v))
            result[key] = v;
    }
    return result;
}

Json set_pack_settings(std::string_view pack_id, const Json &patch) {
    auto g = lock();
    Json &all = writable_object(*g, "packSettings");
    Json &own = writable_object(all, pack_id);
    if (patch.is_object()) {
        for (const char *key : kPackKeys) {
            auto it = patch.find(key);
            if (it == patch.end())
                continue;
            if (is_empty_or_null(*it))
                own.erase(key);
            else
                own[key] = *it;
        }
    }
    save(g);
    return own;
}

fs::path data_dir() {
    return platform::app_data_root() / kDataFolderName;
}

fs::path file_path() {
    return data_dir() / kFileName;
}

fs::path game_dir() {
    const Json settings = effective_settings();
    const Json &dir = util::member(settings, "gameDir");
    return dir.is_string() ? fs::path(dir.get<std::string>()) : fs::path();
}

std::optional<fs::path> instance_dir(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || !util::is_valid_utf8(name))
        return std::nullopt;
    for (char c : name)
        if (!is_plain_name_char(static_cast<unsigned char>(c)))
            return std::nullopt;
    fs::path entry{std::string(name)};
    if (entry.is_absolute() || entry.has_root_path() || entry != entry.filename())
        return std::nullopt;
    return game_dir() / entry;
}

std::string default_manifest_url() {
    return kCurrentManifestUrl;
}

std::string former_manifest_url() {
    return kFormerManifestUrl;
}

void reset_for_tests() {
    State &s = state();
    std::lock_guard lk(s.mu);
    s.doc = Json::object();
    s.loaded = false;
    s.keep_broken_file = false;
}

} // namespace store
