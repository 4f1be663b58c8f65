/*
 * Performs the file operations on a pack's content folders: listing, presence checks, renames,
 * deletions and downloads. Each call starts from the pack id, opens the game folder, then the pack
 * inside it, then the content folder, and names entries relative to that last handle. No handle is
 * kept between calls, so every operation sees the disk as it is at that moment. A download is
 * first written to a temporary folder in the game folder and moved to its final name only once it
 * has succeeded.
 */
#include "catalog/pack_folder.h"

#include <fmt/format.h>

#include <filesystem>

#include "catalog/context.h"
#include "net/download.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "store/store.h"
#include "util/utf8.h"

namespace catalog {

namespace fs = std::filesystem;

namespace {

// The game folder (opened as the player named it) and the pack's folder inside it.
struct PackPlace {
    // Downloads are staged under this one and land under the other, so a download needs both
    // handles.
    platform::Folder game;
    platform::Folder pack;
};

// The store gives one path, which is split here: its parent is opened as the game folder and its
// last component as the pack inside it. The create flag applies to both steps.
util::Result<PackPlace> open_pack_place(std::string_view pack_id, bool create) {
    if (!is_pack_id(pack_id))
        return util::err(kChoosePackText);
    auto dir = store::instance_dir(pack_id);
    if (!dir)
        return util::err(kChoosePackText);
    auto game = platform::Folder::open(dir->parent_path(), create);
    if (!game)
        return util::propagate(game);
    auto pack = game->pack(dir->filename(), create);
    if (!pack)
        return util::propagate(pack);
    return PackPlace{.game = std::move(*game), .pack = std::move(*pack)};
}

// The pack's content folder `sub`, a player's link in its place followed.
util::Result<platform::Folder> open_sub(std::string_view pack_id, std::string_view sub,
                                        bool create) {
    auto place = open_pack_place(pack_id, create);
    if (!place)
        return util::propagate(place);
    const fs::path rel(std::string{sub});
    // Without create, a missing folder is an error here, which the listings turn into an empty
    // list and the presence checks into false.
    return create ? place->pack.make_folder(rel) : place->pack.folder(rel);
}

// A private folder beside the packs, removed with everything in it when the download is done.
class Staging {
  public:
    static util::Result<Staging> make(const platform::Folder &game) {
        auto dir = platform::make_private_temp_dir(".zelto-download-", game.path());
        if (!dir)
            return util::propagate(dir);
        // Only the last path component is kept, because the destructor removes the folder by name
        // through the game handle.
        return Staging(game, dir->filename());
    }
    Staging(Staging &&other) noexcept : game_(other.game_), name_(std::move(other.name_)) {
        // A null pointer marks the moved-from object, so just one destructor removes the folder.
        other.game_ = nullptr;
    }
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;
    Staging &operator=(Staging &&) = delete;
    ~Staging() {
        if (game_)
            (void)game_->remove(name_); // only our own leftovers: nothing of the player's
    }
    const fs::path &name() const { return name_; }

  private:
    Staging(const platform::Folder &game, fs::path name) : game_(&game), name_(std::move(name)) {}
    // Borrowed, not owned: the Folder must outlive this object and stay where it is. In land the
    // place is declared before the staging, so it is destroyed after it.
    const platform::Folder *game_;
    fs::path name_;
};

// One fixed name is enough, since each download has a staging folder to itself.
constexpr const char *kStagedName = "download";

// The target folder is opened before the transfer, so a pack that cannot be opened fails without
// any network use. With make_pack false a missing pack is an error, yet a missing content folder
// inside an existing pack is still made.
util::Status land(std::string_view pack_id, std::string_view sub, bool make_pack,
                  const std::string &url, const std::optional<std::string> &sha1, uint64_t size,
                  const std::function<std::string()> &name_when_whole) {
    auto place = open_pack_place(pack_id, make_pack);
    if (!place)
        return util::propagate(place);
    auto target = place->pack.make_folder(fs::path(std::string(sub)));
    if (!target)
        return util::propagate(target);
    auto staging = Staging::make(place->game);
    if (!staging)
        return util::propagate(staging);
    const fs::path staged = staging->name() / kStagedName;
    // Every return from here on destroys the staging folder, and a partial body with it.
    if (auto got = net::download(url, place->game.path() / staged, sha1, nullptr, nullptr, size);
        !got)
        return got;
    // The callback's answer is unchecked until now, so the name test has to follow the transfer.
    const std::string name = name_when_whole();
    if (!is_plain_file_name(name))
        return util::err(kBadFileNameText);
    const fs::path file(name);
    // A folder under the name may hold anything of the player's: it is never deleted on a guess.
    if (target->entry(file).kind == platform::EntryKind::Folder)
        return util::err(
            fmt::format("Вместо файла {} в папке {} лежит папка: уберите её", name, sub));
    // A link, FIFO or device at the name is replaced by the rename, never opened or written
    // through.
    return target->move_from(place->game, staged, file);
}

std::vector<std::string> list_names(std::string_view pack_id, std::string_view sub,
                                    bool files_only) {
    std::vector<std::string> names;
    auto folder = open_sub(pack_id, sub, false);
    // A folder that cannot be opened looks the same to the caller as an empty one.
    if (!folder)
        return names;
    for (const platform::Entry &e : folder->list())
        if (!files_only || e.kind == platform::EntryKind::File)
            names.push_back(util::to_utf8_lossy(e.name));
    return names;
}

} // namespace

std::vector<std::string> list_pack_files(std::string_view pack_id, std::string_view sub) {
    return list_names(pack_id, sub, true);
}

std::vector<std::string> list_pack_entries(std::string_view pack_id, std::string_view sub) {
    return list_names(pack_id, sub, false);
}

util::Status make_pack_folder(std::string_view pack_id, std::string_view sub) {
    auto folder = open_sub(pack_id, sub, true);
    if (!folder)
        return util::propagate(folder);
    return {};
}

util::Status land_download(std::string_view pack_id, std::string_view sub, std::string_view name,
                           const std::string &url, const std::optional<std::string> &sha1,
                           uint64_t size) {
    // Tested before the transfer too, so a bad name costs no download.
    if (!is_plain_file_name(name))
        return util::err(kBadFileNameText);
    // Capturing the view by reference is fine because land calls the function before it returns
    // and does not store it.
    return land(pack_id, sub, true, url, sha1, size, [&] { return std::string(name); });
}

util::Status land_mod_download(std::string_view pack_id, const std::string &url,
                               const std::optional<std::string> &sha1, uint64_t size,
                               const std::function<std::string()> &name_when_whole) {
    return land(pack_id, "mods", false, url, sha1, size, name_when_whole);
}

bool pack_entry_exists(std::string_view pack_id, std::string_view sub, std::string_view name) {
    if (!is_plain_file_name(name))
        return false;
    auto folder = open_sub(pack_id, sub, false);
    if (!folder)
        return false;
    const platform::EntryKind kind = folder->entry(fs::path(std::string(name))).kind;
    // An unreachable entry counts as absent; a folder counts as present, though pack_file_present
    // answers false for it.
    return kind != platform::EntryKind::Missing && kind != platform::EntryKind::Unreachable;
}

bool pack_file_present(std::string_view pack_id, std::string_view sub, std::string_view name) {
    if (!is_plain_file_name(name))
        return false;
    auto folder = open_sub(pack_id, sub, false);
    return folder && folder->entry(fs::path(std::string(name))).kind == platform::EntryKind::File;
}

util::Status rename_pack_entry(std::string_view pack_id, std::string_view sub,
                               std::string_view from, std::string_view to) {
    // Both ends must be plain names, as in "a.jar" to "a.jar.disabled", so the entry stays in the
    // same folder.
    if (!is_plain_file_name(from) || !is_plain_file_name(to))
        return util::err(kBadFileNameText);
    auto folder = open_sub(pack_id, sub, false);
    if (!folder)
        return util::propagate(folder);
    return folder->rename(fs::path(std::string(from)), fs::path(std::string(to)));
}

void remove_pack_file(std::string_view pack_id, std::string_view sub, std::string_view name) {
    if (!is_plain_file_name(name))
        return;
    auto folder = open_sub(pack_id, sub, false);
    if (!folder)
        return;
    const fs::path rel(std::string{name});
    const platform::EntryKind kind = folder->entry(rel).kind;
    // The removable kinds are listed one by one, so a folder, a missing entry or an unreachable
    // one falls through untouched.
    if (kind == platform::EntryKind::File || kind == platform::EntryKind::Link ||
        kind == platform::EntryKind::Special)
        (void)folder->remove(rel); // gone already or not ours to force: nothing to report
}

} // namespace catalog
