// The worlds of a pack (its saves folder): listing, a zip backup of one world, and the trash.
#include <algorithm>
#include <locale>
#include <vector>

#include <fmt/format.h>

#include "api/dispatch.h"
#include "api/pack_files.h"
#include "api_base/text.h"
#include "packs/tool.h"
#include "platform/shell.h"
#include "store/store.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace api {

namespace {

using util::Json;

// Unicode letters and digits: the C library's UTF-8 tables, ASCII when they are missing.
bool is_letter_or_digit(char32_t c) {
    static const std::optional<std::locale> utf8 = []() -> std::optional<std::locale> {
        try {
            return std::locale("C.UTF-8");
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }();
    if (c < 0x80 || !utf8)
        return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
    return std::isalnum(static_cast<wchar_t>(c), *utf8);
}

const char *const kNoWorld = "Мир не найден";

// The world named by the request: the pack folder, the world's path inside it ("saves/<name>")
// and whether a real folder lies there (never a link; a saves folder that is the player's link
// is the one the game uses).
struct WorldPlace {
    platform::Folder pack;
    fs::path rel;
    bool exists = false;
};

util::Result<WorldPlace> find_world(const Json &arg) {
    const std::string id = string_or_empty(util::member(arg, "id"));
    if (!is_safe_id(id) || !store::instance_dir(id))
        return util::err("Неверное имя");
    auto rel = join_safe_name("saves", string_or_empty(util::member(arg, "name")));
    if (!rel)
        return util::propagate(rel);
    auto pack = open_pack_folder(id);
    if (!pack)
        return util::err(kNoWorld);
    const bool exists = pack->entry(*rel).kind == platform::EntryKind::Folder;
    return WorldPlace{std::move(*pack), std::move(*rel), exists};
}

} // namespace

uint64_t mtime_ms(const platform::Entry &entry) {
    return entry.mtime_ms > 0 ? static_cast<uint64_t>(entry.mtime_ms) : 0;
}

bool keep_dir_entry(const platform::Entry &entry) {
    return entry.kind == platform::EntryKind::Folder;
}

Json world_entry(const platform::Folder &saves, const platform::Entry &entry) {
    Json info = Json::object();
    info["name"] = util::to_utf8_lossy(entry.name);
    auto world = saves.folder(entry.name);
    if (!world) { // replaced since it was listed
        info["size"] = 0;
        info["modified"] = mtime_ms(entry);
        info["icon"] = nullptr;
        return info;
    }
    const platform::Entry level = world->entry("level.dat");
    const bool dated = level.kind != platform::EntryKind::Missing &&
                       level.kind != platform::EntryKind::Unreachable;
    Json icon = nullptr;
    if (auto png = world->read("icon.png", kMaxIconBytes))
        icon = "data:image/png;base64," + util::base64_encode(*png);
    info["size"] = world->tree_size();
    info["modified"] = mtime_ms(dated ? level : entry);
    info["icon"] = std::move(icon);
    return info;
}

Json list_worlds(std::string_view pack_id) {
    Json worlds = Json::array();
    auto pack = open_pack_folder(pack_id);
    if (!pack)
        return worlds;
    auto saves = pack->folder("saves");
    if (!saves)
        return worlds;
    std::vector<Json> found;
    for (const auto &entry : saves->list())
        if (keep_dir_entry(entry))
            found.push_back(world_entry(*saves, entry));
    std::stable_sort(found.begin(), found.end(), [](const Json &a, const Json &b) {
        return a["modified"].get<uint64_t>() > b["modified"].get<uint64_t>();
    });
    for (auto &w : found)
        worlds.push_back(std::move(w));
    return worlds;
}

std::string world_backup_name(std::string_view world, uint64_t seconds) {
    std::u32string chars = util::to_u32(world);
    for (char32_t &c : chars)
        if (!is_letter_or_digit(c) && c != U'-' && c != U'.')
            c = U'_';
    return fmt::format("{}-{}.zip", util::from_u32(chars), seconds);
}

api::CommandResult cmd_worlds_list(const Json &arg) {
    return list_worlds(string_or_empty(arg));
}

api::CommandResult cmd_worlds_backup(const Json &arg) {
    auto world = find_world(arg);
    if (!world)
        return util::propagate(world);
    if (!world->exists)
        return err_from_str(kNoWorld);
    auto saves = world->pack.folder("saves");
    if (!saves)
        return err_from_str(kNoWorld);
    // Made without following a link, so the zip cannot land outside the pack folder.
    auto backups = world->pack.make_folder("backups");
    if (!backups)
        return util::propagate(backups);
    const std::string world_name = world->rel.filename().string();
    const std::string zip = world_backup_name(world_name, store::now_ms() / 1000);
    // The tool reads the world from the saves folder opened above and writes the archive into a
    // file of the backups folder that appears only when the tool succeeds.
    if (auto made = packs::tar_create_zip_into(*saves, world_name, *backups, zip); !made)
        return util::propagate(made);
    // Shows where the backup went; whether a file manager answers does not change the result.
    (void)platform::open_with_default_app(backups->path());
    return Json(nullptr);
}

api::CommandResult cmd_worlds_trash(const Json &arg) {
    // Checked here as well as by the dispatcher: the game holds the world's files open.
    if (is_busy())
        return err_from_str("Закройте игру, чтобы удалять миры");
    auto world = find_world(arg);
    if (!world)
        return util::propagate(world);
    // Only a real world folder: a world that is a link would move something of another folder.
    // A world of the player's linked saves folder is moved as the game sees it.
    if (!world->exists)
        return err_from_str(kNoWorld);
    if (auto trashed = platform::move_to_trash(world->pack.path() / world->rel); !trashed)
        return util::propagate(trashed);
    return Json(nullptr);
}

} // namespace api
