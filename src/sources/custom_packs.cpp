/*
 * Adds and removes the player's own packs in the store: custom ones, ones imported from a
 * catalogue and ones imported from an archive file. Each change follows the same order: take the
 * store lock, edit the document, save, release the lock, then clear the pack list cache. Custom
 * and archive packs get a generated id checked against the store, the game folder and the reserved
 * ids, while an online pack's id is derived from its catalogue id. An archive import copies its
 * file between two lock periods, and the reservation keeps its id taken meanwhile.
 */
#include "sources/custom_packs.h"

#include <unistd.h>

#include <mutex>
#include <set>

#include "api_base/text.h"
#include "game/paths.h"
#include "packs/cache.h"
#include "platform/folder.h"
#include "sources/pack_list.h"
#include "store/store.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace sources {

namespace fs = std::filesystem;

namespace {

// Ids handed out for archive imports whose copy runs outside the store lock. Touched only
// while the store lock is held, so it needs no lock of its own.
std::set<std::string> &reserved_ids() {
    // Lives as long as the process and is not saved, so a reservation does not outlast a restart.
    static std::set<std::string> ids;
    return ids;
}

bool has_record(const Json &doc, std::string_view key, const std::string &id) {
    for (const Json &record : util::list(doc, key))
        if (util::str(record, "id") == id)
            return true;
    return false;
}

// uint64 in plain decimal; anything else, and overflow, gives 0. (A "+" sign never gets here:
// it is not a character of a safe id.)
uint64_t read_u64(const std::string &text) {
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, because unsigned overflow would wrap silently. At n =
        // 1844674407370955161 a next digit 5 still fits and gives exactly UINT64_MAX, while 6
        // makes the limit 1844674407370955160 and returns 0.
        if (n > (UINT64_MAX - d) / 10)
            return 0;
        n = n * 10 + d;
    }
    return n;
}

} // namespace

std::string pack_id_from(std::string_view prefix, uint32_t pid, uint64_t ms) {
    // Rotates the process id left by 13 bits and mixes in the low 32 bits of the time, so two
    // processes started in the same millisecond still tend to differ. With pid 1 and ms 0, x is
    // 0x2000; the bytes go lowest first, which with prefix "my" gives "my-00200000".
    const uint32_t p = (pid << 13) | (pid >> 19);
    const uint32_t x = p ^ static_cast<uint32_t>(ms);
    const char bytes[4] = {static_cast<char>(x & 0xFF), static_cast<char>((x >> 8) & 0xFF),
                           static_cast<char>((x >> 16) & 0xFF),
                           static_cast<char>((x >> 24) & 0xFF)};
    return std::string(prefix) + "-" + util::to_hex(std::string_view(bytes, 4));
}

bool is_added_pack(const Json &store_doc, std::string_view id) {
    const std::string key(id);
    return has_record(store_doc, "customPacks", key) || has_record(store_doc, "importedPacks", key);
}

// The caller must hold the store lock, both for the document and for reserved_ids. Without
// reserve, it also has to add the record before releasing the lock, or another caller could be
// given the same id.
std::string make_pack_id(Json &store_doc, const fs::path &game_dir, std::string_view prefix,
                         bool reserve) {
    auto game = platform::Folder::open(game_dir);
    const auto pid = static_cast<uint32_t>(::getpid());
    uint64_t ms = store::now_ms();
    for (;;) {
        // Each retry moves the time on by one, and for a fixed process id that changes the result,
        // so the loop does not test the same id again until the low 32 bits wrap.
        std::string id = pack_id_from(prefix, pid, ms++);
        // An existing entry of that name in the game folder also counts as taken, so a new pack
        // does not adopt leftovers. If the game folder cannot be opened, this part of the test is
        // skipped.
        bool taken = is_added_pack(store_doc, id) || reserved_ids().count(id) ||
                     (game && game->entry(id).kind != platform::EntryKind::Missing);
        if (taken)
            continue;
        if (reserve)
            reserved_ids().insert(id);
        return id;
    }
}

// Call it with the store lock held; an id that is not reserved is ignored.
void release_pack_id(const std::string &id) {
    reserved_ids().erase(id);
}

void push_store_array(Json &store_doc, std::string_view key, Json value) {
    // Indexing creates a missing key as null, and the check below turns that, or any other
    // non-array value, into an empty array, since push_back throws on most other types.
    Json &slot = store_doc[std::string(key)];
    if (!slot.is_array())
        slot = Json::array();
    slot.push_back(std::move(value));
}

util::Result<std::string> create_custom_pack(const Json &args) {
    const std::string name = util::trim(stringify_value(util::member(args, "name")));
    if (name.empty())
        return util::err("Введите название сборки");
    const Json &minecraft = util::member(args, "minecraft");
    if (stringify_value(minecraft).empty())
        return util::err("Выберите версию Minecraft");
    const fs::path game_dir = store::game_dir();
    std::string id;
    {
        // The id is chosen and its record added under one lock, so no reservation is needed here.
        auto guard = store::lock();
        id = make_pack_id(guard.doc(), game_dir, "my");
        Json record = Json::object();
        record["id"] = id;
        record["name"] = name;
        record["minecraft"] = minecraft;
        record["loader"] = util::member(args, "loader");
        record["createdAt"] = store::now_ms();
        // The presence test comes first because indexing a const object with a missing key is
        // undefined. A null value is left out of the record.
        if (args.is_object() && args.contains("portedFrom") && !args["portedFrom"].is_null())
            record["portedFrom"] = args["portedFrom"];
        push_store_array(guard.doc(), "customPacks", std::move(record));
        store::save(guard);
    }
    // Cleared only after the save; done earlier, a list built in between could cache the old
    // packs.
    clear_pack_list_cache();
    return id;
}

util::Result<std::string> import_online_pack(std::string_view source, const Json &id) {
    const bool modrinth = source == "modrinth";
    const std::string id_text = stringify_value(id);
    // The id follows from the source and the catalogue id alone, so importing the same pack twice
    // finds the first record and returns the same id without adding another.
    const std::string pack_id = (modrinth ? "mr-" : "cf-") + id_text;
    // The id names the pack's instance folder and cache files later: refuse what could not.
    if (id_text.empty() || !api::is_safe_id(pack_id))
        return util::err("Неверный идентификатор сборки");
    {
        auto guard = store::lock();
        if (!has_record(guard.doc(), "importedPacks", pack_id)) {
            Json record = Json::object();
            record["id"] = pack_id;
            if (modrinth) {
                record["source"] = "modrinth";
                record["modrinthId"] = id_text;
            } else {
                record["source"] = std::string(source);
                record["curseforgeId"] = read_u64(id_text);
            }
            push_store_array(guard.doc(), "importedPacks", std::move(record));
            store::save(guard);
        }
    }
    clear_pack_list_cache();
    return pack_id;
}

util::Result<std::string> import_pack_archive(const fs::path &archive, std::string_view name,
                                              std::string_view version, std::string_view format) {
    const fs::path game_dir = store::game_dir();
    std::string id;
    {
        auto guard = store::lock();
        // Reserved because the record is added only after the copy. The copy runs without the
        // lock, so a large archive does not block other users of the store.
        id = make_pack_id(guard.doc(), game_dir, "file", true);
    }
    const std::string file_name = id + (format == "mrpack" ? ".mrpack" : ".zip");
    const fs::path folder = game_dir / ".cache" / "files";
    auto copied = packs::copy_file_into(archive, folder, file_name);
    {
        auto guard = store::lock();
        // Done before looking at the result, so that a failed copy frees the id too. On success
        // the record is added under this same lock, which leaves no moment when the id looks free.
        release_pack_id(id);
        if (!copied)
            return util::propagate(copied);
        Json record = Json::object();
        record["id"] = id;
        record["source"] = "file";
        record["format"] = std::string(format);
        // Records the copy and not the player's original file, which may be moved or deleted
        // afterwards.
        record["file"] = game::path_text(folder / file_name);
        record["name"] = std::string(name);
        record["version"] = std::string(version);
        push_store_array(guard.doc(), "importedPacks", std::move(record));
        store::save(guard);
    }
    clear_pack_list_cache();
    return id;
}

namespace {

// The copy import_pack_archive made: `{id}.mrpack` or `{id}.zip` directly in a `.cache/files`
// folder, of this game folder or of one the setting named before. A record pointing anywhere
// else (an edited store) is not the launcher's copy.
bool is_own_copy(const fs::path &file, std::string_view id) {
    // For id "file-01200000", "/g/.cache/files/file-01200000.zip" passes. A relative path, one
    // with ".." in it or one with another file name fails, and remove_pack then leaves that file
    // alone.
    const std::string leaf = file.filename().string();
    const fs::path folder = file.parent_path();
    return file.is_absolute() && file == file.lexically_normal() &&
           (leaf == std::string(id) + ".mrpack" || leaf == std::string(id) + ".zip") &&
           folder.filename() == "files" && folder.parent_path().filename() == ".cache";
}

} // namespace

void remove_pack(std::string_view id) {
    {
        // The lock covers the whole removal. The record has to be read for its file path before
        // the arrays below are rebuilt without it.
        auto guard = store::lock();
        Json &doc = guard.doc();
        for (const Json &record : util::list(doc, "importedPacks")) {
            if (util::str(record, "id") != id || util::str(record, "source") != "file")
                continue;
            const fs::path file(util::str(record, "file"));
            // A copy already gone is no reason to stop.
            if (is_own_copy(file, id))
                if (auto folder = platform::Folder::open(file.parent_path()))
                    (void)folder->remove(file.filename());
            break;
        }
        for (const char *key : {"importedPacks", "customPacks"}) {
            // Rebuilt rather than erased in place, which drops duplicates of the id as well and
            // leaves an empty array where none was kept.
            Json kept = Json::array();
            for (const Json &record : util::list(doc, key))
                if (util::str(record, "id") != id)
                    kept.push_back(record);
            doc[key] = std::move(kept);
        }
        // These are objects keyed by pack id. The type test is needed because erasing by key
        // throws on anything but an object.
        for (const char *key : {"installed", "userMods"})
            if (doc.contains(key) && doc[key].is_object())
                doc[key].erase(std::string(id));
        store::save(guard);
    }
    clear_pack_list_cache();
}

} // namespace sources
