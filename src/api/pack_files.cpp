// Screenshots, resource and shader packs, and the game options shared between packs.
#include <algorithm>
#include <fmt/format.h>

#include "api/origin.h"
#include "api/pack_files.h"
#include "api_base/text.h"
#include "platform/shell.h"
#include "store/store.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace api {

namespace {

using util::Json;

// Applies to `shots:list`; `shots:hero` asks for a single picture.
constexpr size_t kScreenshotLimit = 60;

const char *const kNoOptions = "В этой сборке ещё нет настроек игры: запустите её хотя бы раз";

// Keys matched by their full name; the groups matched by prefix are in is_shared_option_key.
const char *const kSharedOptionKeys[] = {
    "mouseSensitivity", "invertYMouse", "fov",          "lang",
    "guiScale",         "autoJump",     "toggleCrouch", "toggleSprint"};

std::string entry_name(const platform::Entry &entry) {
    return util::to_utf8_lossy(entry.name);
}

bool ends_with(std::string_view text, std::string_view tail) {
    // The length test must come first: for "png" and ".png" the subtraction 3 - 4 would wrap to a
    // huge position and substr would throw.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Every kind other than "shader", an empty one included, means resource packs, so text from the
// page never becomes a folder name here.
fs::path asset_folder(std::string_view kind) {
    return kind == "shader" ? "shaderpacks" : "resourcepacks";
}

// The options of a file: empty when it does not exist (or its pack folder cannot be reached:
// writing there fails and says why), nothing when it exists but cannot be read as a regular
// UTF-8 text file (such a file, or a link in its place that leads nowhere, must not be
// overwritten with only our keys).
std::optional<OptionList> read_options_file(const platform::Folder &folder, const fs::path &rel) {
    const platform::EntryKind kind = folder.entry(rel).kind;
    if (kind == platform::EntryKind::Missing || kind == platform::EntryKind::Unreachable)
        return OptionList{};
    auto bytes = folder.read(rel, kMaxOptionsBytes);
    if (!bytes || !util::is_valid_utf8(*bytes))
        return std::nullopt;
    OptionList options;
    // `rest` and `line` are views into `bytes`; split_key_value copies what it returns, so the
    // pairs outlive the buffer.
    std::string_view rest = *bytes;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        // On a last line without a newline `end` is npos: substr takes the remainder, and `rest`
        // becomes empty and stops the loop.
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Otherwise the last character of each value from a CRLF file would be a carriage return,
        // which sync_options would carry into other packs.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (auto pair = split_key_value(line))
            options.push_back(std::move(*pair));
    }
    return options;
}

// Writes the pairs in list order, so keys that sync_options does not touch keep their place:
// {"fov", "0.5"} becomes the line "fov:0.5".
std::string options_text(const OptionList &options) {
    std::string text;
    for (const auto &[key, value] : options)
        text += key + ":" + value + "\n";
    return text;
}

// Copies the ids under the lock, so that sync_options can do its slow file work without holding
// the store.
std::vector<std::string> installed_pack_ids() {
    std::vector<std::string> ids;
    auto guard = store::lock();
    const Json &installed = util::member(guard.doc(), "installed");
    if (installed.is_object())
        for (const auto &item : installed.items())
            ids.push_back(item.key());
    return ids;
}

} // namespace

util::Result<platform::Folder> open_pack_folder(std::string_view pack_id) {
    // The id is checked before any folder is opened, and the pack is then reached through the
    // opened game folder instead of a joined path.
    if (!is_safe_id(pack_id) || !store::instance_dir(pack_id))
        return util::err("Неверное имя");
    auto game = platform::Folder::open(store::game_dir());
    if (!game)
        return util::propagate(game);
    return game->pack(std::string(pack_id));
}

// The ending is compared in lower case but the name is returned as it was, so "Shot.PNG" passes
// and still names its file. Listing and opening a screenshot share this test.
std::optional<std::string> keep_png_name(const platform::Entry &entry) {
    if (entry.kind != platform::EntryKind::File)
        return std::nullopt;
    std::string name = entry_name(entry);
    if (!ends_with(util::ascii_lower(name), ".png"))
        return std::nullopt;
    return name;
}

Json list_screenshots(std::string_view pack_id, size_t limit) {
    Json shots = Json::array();
    auto pack = open_pack_folder(pack_id);
    if (!pack)
        return shots;
    struct Shot {
        std::string name;
        uint64_t modified;
    };
    std::vector<Shot> found;
    for (const auto &entry : pack->list("screenshots"))
        if (auto name = keep_png_name(entry))
            found.push_back({std::move(*name), mtime_ms(entry)});
    // Newest first; pictures with equal times stay in listing order. The cut to `limit` has to
    // follow the sort, or the newest ones could be lost, and a limit of 1 would not give the
    // latest picture.
    std::stable_sort(found.begin(), found.end(),
                     [](const Shot &a, const Shot &b) { return a.modified > b.modified; });
    if (found.size() > limit)
        found.resize(limit);
    const std::string id = percent_encode(pack_id);
    for (const auto &shot : found) {
        Json item = Json::object();
        item["name"] = shot.name;
        item["modified"] = shot.modified;
        // Pack id and file name are encoded separately, so a slash or a percent sign inside a name
        // cannot be mistaken for part of the address.
        item["thumb"] = fmt::format("{}/shot/{}/{}", kLocalOrigin, id, percent_encode(shot.name));
        shots.push_back(std::move(item));
    }
    return shots;
}

// Relies on the order made by list_screenshots, where the first item is the newest. No pictures
// means null, not an error.
Json hero_screenshot(const Json &screenshots) {
    if (!screenshots.is_array() || screenshots.empty())
        return nullptr;
    return util::member(screenshots.front(), "thumb");
}

// True means the entry is kept; false is for names ending in ".part". The case of the letters
// matters here, unlike in keep_png_name.
bool skip_part_file(const platform::Entry &entry) {
    return !ends_with(entry.name, ".part");
}

Json asset_entry(const platform::Entry &entry) {
    Json item = Json::object();
    item["name"] = entry_name(entry);
    // The contents of a folder are not added up; it is listed with size 0.
    item["size"] = entry.kind == platform::EntryKind::File ? entry.size : 0;
    return item;
}

Json list_assets(std::string_view pack_id, std::string_view kind) {
    Json assets = Json::array();
    auto pack = open_pack_folder(pack_id);
    if (!pack)
        return assets;
    // Resource packs are files or folders; a FIFO or a device is neither.
    for (const auto &entry : pack->list(asset_folder(kind)))
        if (skip_part_file(entry) &&
            (entry.kind == platform::EntryKind::File || entry.kind == platform::EntryKind::Folder))
            assets.push_back(asset_entry(entry));
    return assets;
}

// Only the first colon divides, so a value may hold more of them: "lastServer:host:25565" gives
// "lastServer" and "host:25565".
std::optional<std::pair<std::string, std::string>> split_key_value(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    return std::pair{std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))};
}

// Treats an unreadable file like an empty one, which suits a source that is only read. Before
// writing to a file use read_options_file, which tells the two apart.
OptionList read_options(const platform::Folder &folder, const fs::path &rel) {
    return read_options_file(folder, rel).value_or(OptionList{});
}

bool is_shared_option_key(std::string_view key) {
    // rfind with position 0 can match only at the start, so this is a prefix test: "key_key.jump"
    // is shared, "my_key_" is not.
    if (key.rfind("key_", 0) == 0 || key.rfind("soundCategory_", 0) == 0)
        return true;
    return std::find(std::begin(kSharedOptionKeys), std::end(kSharedOptionKeys), key) !=
           std::end(kSharedOptionKeys);
}

// Returns the number of packs written. The first folder or write error ends the run, and packs
// already written keep their new options.
util::Result<uint64_t> sync_options(std::string_view pack_id) {
    OptionList shared;
    if (auto pack = open_pack_folder(pack_id)) {
        for (auto &pair : read_options(*pack, "options.txt"))
            if (is_shared_option_key(pair.first))
                shared.push_back(std::move(pair));
    }
    // An unreachable source pack, a missing or unreadable file and a file without shared keys all
    // end here, before any other pack is touched.
    if (shared.empty())
        return util::err(kNoOptions);

    uint64_t written = 0;
    std::optional<platform::Folder> game;
    for (const auto &id : installed_pack_ids()) {
        if (id == pack_id || !is_safe_id(id) || !store::instance_dir(id))
            continue;
        // Opened when the first target turns up and then reused for the others; with no other pack
        // installed the result is simply 0.
        if (!game) {
            auto opened = platform::Folder::open(store::game_dir(), true);
            if (!opened)
                return util::propagate(opened);
            game.emplace(std::move(*opened));
        }
        auto pack = game->pack(id, true);
        if (!pack)
            return util::propagate(pack);
        auto target = read_options_file(*pack, "options.txt");
        // An existing file that could not be read is left alone and not counted. A missing one
        // arrives as an empty list and is created with just the shared keys.
        if (!target)
            continue;
        for (const auto &[key, value] : shared) {
            // Known keys change in place and new ones go to the end. A target with fov:0.0 and
            // renderDistance:12 that receives fov:1.0 and lang:ru_ru becomes fov:1.0,
            // renderDistance:12, lang:ru_ru.
            auto same = std::find_if(target->begin(), target->end(),
                                     [&](const auto &pair) { return pair.first == key; });
            if (same != target->end())
                same->second = value;
            else
                target->emplace_back(key, value);
        }
        if (auto saved = pack->write("options.txt", options_text(*target)); !saved)
            return util::propagate(saved);
        ++written;
    }
    return written;
}

api::CommandResult cmd_shots_list(const Json &arg) {
    return list_screenshots(string_or_empty(arg), kScreenshotLimit);
}

api::CommandResult cmd_shots_hero(const Json &arg) {
    return hero_screenshot(list_screenshots(string_or_empty(arg), 1));
}

api::CommandResult cmd_shots_open(const Json &arg) {
    auto pack = open_pack_folder(string_or_empty(util::member(arg, "id")));
    if (!pack)
        return err_from_str("Неверное имя");
    // The name comes from the page, so join_safe_name has to accept it before it is used as a path
    // below `screenshots`.
    auto shot = join_safe_name("screenshots", string_or_empty(util::member(arg, "name")));
    if (!shot)
        return util::propagate(shot);
    // Only a picture that really lies in the screenshots folder (the player's linked one too):
    // no other kind of file, and no link of the picture or of a folder below that could lead
    // the default application anywhere else.
    if (!keep_png_name(pack->entry(*shot)))
        return err_from_str("Неверное имя");
    (void)platform::open_with_default_app(pack->path() / *shot);
    return Json(nullptr);
}

api::CommandResult cmd_assets_list(const Json &arg) {
    return list_assets(string_or_empty(util::member(arg, "id")),
                       string_or_empty(util::member(arg, "kind")));
}

api::CommandResult cmd_assets_remove(const Json &arg) {
    const std::string id = string_or_empty(util::member(arg, "id"));
    // Checked here as well as in open_pack_folder, because a failure there is passed over below,
    // and a bad id would then look like success.
    if (!is_safe_id(id) || !store::instance_dir(id))
        return err_from_str("Неверное имя");
    auto target = join_safe_name(asset_folder(string_or_empty(util::member(arg, "kind"))),
                                 string_or_empty(util::member(arg, "name")));
    if (!target)
        return util::propagate(target);
    // A link is removed itself; through the player's linked folder the pack is removed where
    // it lies, as the game would no longer find it. A failure (nothing there, a pack folder
    // that is a link) changes nothing and is not reported.
    if (auto pack = open_pack_folder(id))
        (void)pack->remove(*target);
    return Json(nullptr);
}

api::CommandResult cmd_options_sync(const Json &arg) {
    auto written = sync_options(string_or_empty(arg));
    if (!written)
        return util::propagate(written);
    return Json(*written);
}

} // namespace api
