// The worlds of a pack (its saves folder): listing, a zip backup of one world, and the trash.
#include <algorithm>
#include <chrono>
#include <locale>
#include <vector>

#include <fmt/format.h>

#include "api/dispatch.h"
#include "api/pack_files.h"
#include "api_base/text.h"
#include "packs/tool.h"
#include "platform/fs.h"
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

// The world folder named by the request, below the pack's saves folder.
util::Result<fs::path> world_folder(const Json &arg) {
    auto dir = pack_folder(string_or_empty(util::member(arg, "id")));
    if (!dir)
        return util::err("Неверное имя");
    return join_safe_name(*dir / "saves", string_or_empty(util::member(arg, "name")));
}

} // namespace

uint64_t mtime_ms(const fs::path &path) {
    std::error_code ec;
    auto t = fs::last_write_time(path, ec);
    if (ec)
        return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::file_clock::to_sys(t).time_since_epoch())
                  .count();
    return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

uint64_t dir_size(const fs::path &dir) {
    // An explicit stack instead of recursion; links are counted as 0 and never entered, so a
    // link loop or a link to "/" costs nothing.
    uint64_t total = 0;
    std::vector<fs::path> pending{dir};
    while (!pending.empty()) {
        fs::path current = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(current, fs::directory_options::none, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code entry_ec;
            auto st = it->symlink_status(entry_ec);
            if (entry_ec)
                continue;
            if (fs::is_directory(st)) {
                pending.push_back(it->path());
            } else if (fs::is_regular_file(st)) {
                auto size = it->file_size(entry_ec);
                if (!entry_ec)
                    total += size;
            }
        }
    }
    return total;
}

bool keep_dir_entry(const fs::path &entry) {
    std::error_code ec;
    return fs::is_directory(entry, ec);
}

Json world_entry(const fs::path &entry) {
    std::error_code ec;
    const fs::path level = entry / "level.dat";
    (void)fs::last_write_time(level, ec);
    const uint64_t modified = ec ? mtime_ms(entry) : mtime_ms(level);
    Json icon = nullptr;
    if (auto png = platform::read_file(entry / "icon.png"))
        icon = "data:image/png;base64," + util::base64_encode(*png);
    Json info = Json::object();
    info["name"] = util::to_utf8_lossy(entry.filename().string());
    info["size"] = dir_size(entry);
    info["modified"] = modified;
    info["icon"] = std::move(icon);
    return info;
}

Json list_worlds(std::string_view pack_id) {
    Json worlds = Json::array();
    auto dir = pack_folder(pack_id);
    if (!dir)
        return worlds;
    std::vector<Json> found;
    for (const auto &entry : platform::list_dir(*dir / "saves"))
        if (keep_dir_entry(entry))
            found.push_back(world_entry(entry));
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

CommandResult cmd_worlds_list(const Json &arg) {
    return list_worlds(string_or_empty(arg));
}

CommandResult cmd_worlds_backup(const Json &arg) {
    auto world = world_folder(arg);
    if (!world)
        return util::propagate(world);
    const fs::path saves = world->parent_path();
    const fs::path backups = saves.parent_path() / "backups";
    std::error_code ec;
    fs::create_directories(backups, ec);
    if (ec)
        return util::err(platform::error_text(ec.value()));
    const std::string world_name = world->filename().string();
    const fs::path archive = backups / world_backup_name(world_name, store::now_ms() / 1000);
    // tar_create_zip hands the world over as "./name": a name starting with "-" or "@" stays
    // a name, never an option or an archive to copy from.
    if (auto made = packs::tar_create_zip(archive, saves, world_name); !made)
        return util::propagate(made);
    // Shows where the backup went; whether a file manager answers does not change the result.
    (void)platform::open_with_default_app(backups);
    return Json(nullptr);
}

CommandResult cmd_worlds_trash(const Json &arg) {
    // Checked here as well as by the dispatcher: the game holds the world's files open.
    if (is_busy())
        return err_from_str("Закройте игру, чтобы удалять миры");
    auto world = world_folder(arg);
    if (!world)
        return util::propagate(world);
    if (auto trashed = platform::move_to_trash(*world); !trashed)
        return util::propagate(trashed);
    return Json(nullptr);
}

} // namespace api
