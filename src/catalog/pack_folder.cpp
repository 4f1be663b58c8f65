#include "catalog/pack_folder.h"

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
    platform::Folder game;
    platform::Folder pack;
};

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
    return create ? place->pack.make_folder(rel) : place->pack.folder(rel);
}

// A private folder beside the packs, removed with everything in it when the download is done.
class Staging {
  public:
    static util::Result<Staging> make(const platform::Folder &game) {
        auto dir = platform::make_private_temp_dir(".zelto-download-", game.path());
        if (!dir)
            return util::propagate(dir);
        return Staging(game, dir->filename());
    }
    Staging(Staging &&other) noexcept : game_(other.game_), name_(std::move(other.name_)) {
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
    const platform::Folder *game_;
    fs::path name_;
};

} // namespace

std::vector<std::string> list_pack_entries(std::string_view pack_id, std::string_view sub) {
    std::vector<std::string> names;
    auto folder = open_sub(pack_id, sub, false);
    if (!folder)
        return names;
    for (const platform::Entry &e : folder->list())
        names.push_back(util::to_utf8_lossy(e.name));
    return names;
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
    if (!is_plain_file_name(name))
        return util::err(kBadFileNameText);
    auto place = open_pack_place(pack_id, true);
    if (!place)
        return util::propagate(place);
    auto target = place->pack.make_folder(fs::path(std::string(sub)));
    if (!target)
        return util::propagate(target);
    auto staging = Staging::make(place->game);
    if (!staging)
        return util::propagate(staging);
    const fs::path file(std::string{name});
    if (auto got = net::download(url, place->game.path() / staging->name() / file, sha1, nullptr,
                                 nullptr, size);
        !got)
        return got;
    // A player's link at the name is replaced, never written through.
    return target->move_from(place->game, staging->name() / file, file);
}

bool pack_entry_exists(std::string_view pack_id, std::string_view sub, std::string_view name) {
    if (!is_plain_file_name(name))
        return false;
    auto folder = open_sub(pack_id, sub, false);
    if (!folder)
        return false;
    const platform::EntryKind kind = folder->entry(fs::path(std::string(name))).kind;
    return kind != platform::EntryKind::Missing && kind != platform::EntryKind::Unreachable;
}

util::Status rename_pack_entry(std::string_view pack_id, std::string_view sub,
                               std::string_view from, std::string_view to) {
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
    if (kind == platform::EntryKind::File || kind == platform::EntryKind::Link ||
        kind == platform::EntryKind::Special)
        (void)folder->remove(rel); // gone already or not ours to force: nothing to report
}

} // namespace catalog
