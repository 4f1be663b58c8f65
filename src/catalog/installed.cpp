/*
 * Lists, updates, switches and removes the mods of a pack by matching two sources: the files in
 * its mods folder and the player's records in the store. A mod is switched off by adding a suffix
 * to its file name, so that state lives in the folder alone and the records keep the plain name.
 * An update holds the pack's lock from reading the record to writing it back, and lands the new
 * file before the old one goes. Switching and removing do not take that lock, so the update looks
 * at the folder again when it names the new file.
 */
#include "catalog/installed.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "api_base/progress.h"
#include "api_base/text.h"
#include "catalog/context.h"
#include "catalog/pack_folder.h"
#include "catalog/resolve.h"
#include "sources/pack_list.h"
#include "store/store.h"

namespace catalog {

namespace {

using sources::stringify_value;
using util::member;

// Appended after the whole name: "a.jar" switched off is "a.jar.disabled".
constexpr std::string_view kDisabled = ".disabled";
constexpr const char *kNoModText = "Мод не найден";

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The records of the copied `userMods` entry, in stored order.
std::vector<Json> record_values(const Json &mods) {
    std::vector<Json> out;
    if (mods.is_object())
        for (const Json &r : mods)
            out.push_back(r);
    return out;
}

// The object with `key` gone and its last member moved into the freed place.
Json swap_remove(const Json &mods, const std::string &key) {
    // This early return also keeps std::prev below from stepping back from the end of an empty
    // object.
    if (mods.empty() || !mods.contains(key))
        return mods;
    const auto last = std::prev(mods.end());
    Json out = Json::object();
    // Removing b from a, b, c, d gives a, d, c. When the key is itself the last one, the loop
    // stops before copying it and nothing takes its place.
    for (auto it = mods.begin(); it != mods.end(); ++it) {
        if (it == last)
            break;
        if (it.key() == key)
            out[last.key()] = last.value();
        else
            out[it.key()] = it.value();
    }
    return out;
}

} // namespace

std::string disabled_path(std::string_view name) {
    return std::string(name) + std::string(kDisabled);
}

// Ignores letter case through lower_text. A missing name counts as empty text and sorts first.
bool compare_name(const Json &a, const Json &b) {
    return lower_text(stringify_value(member(a, "name"))) <
           lower_text(stringify_value(member(b, "name")));
}

// Collects both kinds of ownership under lower-cased names, so describe_mod_file can match files
// without regard to case. The shipped paths and the records are read under two separate holds of
// the store lock.
ModOwners read_mod_owners(std::string_view pack_id) {
    ModOwners owners;
    {
        auto g = store::lock();
        const Json &files = member(member(member(g.doc(), "installed"), pack_id), "files");
        if (files.is_object())
            for (auto it = files.begin(); it != files.end(); ++it)
                owners.packFiles.insert(it.key());
    }
    // Lower-cased outside the store lock.
    std::set<std::string> lowered;
    // Lowering can make two paths equal, and the set then keeps one of them.
    for (const std::string &path : owners.packFiles)
        lowered.insert(lower_text(path));
    owners.packFiles = std::move(lowered);
    for (Json &r : record_values(read_user_mods(pack_id)))
        owners.records.emplace_back(lower_text(stringify_value(member(r, "fileName"))),
                                    std::move(r));
    return owners;
}

// Returns null for anything that is not a jar once the off suffix is removed. "Foo.jar.disabled"
// has the base "Foo.jar", is reported as not enabled and is matched as "foo.jar".
Json describe_mod_file(const std::string &name, const ModOwners &owners) {
    const bool disabled = ends_with(name, kDisabled);
    const std::string base = disabled ? name.substr(0, name.size() - kDisabled.size()) : name;
    const std::string lower = lower_text(base);
    if (!ends_with(lower, ".jar"))
        return Json();
    const Json *record = nullptr;
    // The first record with this file name wins.
    for (const auto &[file_name, r] : owners.records)
        if (file_name == lower) {
            record = &r;
            break;
        }
    // Shipped files are stored with their folder, hence the "mods/" prefix. Shipping outranks a
    // record: a file with both has the owner "pack" but still shows the record's name, source and
    // id.
    const bool shipped = owners.packFiles.contains("mods/" + lower);
    std::string shown = base;
    // Strips repeated endings too, so "a.jar.jar" is shown as "a".
    while (ends_with(shown, ".jar"))
        shown.resize(shown.size() - 4);
    return Json{{"fileName", base},
                {"enabled", !disabled},
                {"owner", shipped  ? "pack"
                          : record ? "user"
                                   : "other"},
                {"name", record ? Json(stringify_value(member(*record, "name"))) : Json(shown)},
                {"source", record ? member(*record, "source") : Json()},
                {"id", record ? member(*record, "id") : Json()},
                {"dep", record ? member(*record, "dep") : Json()}};
}

// Built from what lies in the folder, so jars without a record are included. An unacceptable pack
// id gives an empty array rather than an error.
Json list_mod_files(std::string_view pack_id) {
    Json out = Json::array();
    if (!is_pack_id(pack_id))
        return out;
    const ModOwners owners = read_mod_owners(pack_id);
    std::vector<Json> entries;
    for (const std::string &name : list_pack_entries(pack_id, "mods"))
        if (Json e = describe_mod_file(name, owners); !e.is_null())
            entries.push_back(std::move(e));
    // Stable, so mods with equal names keep the order in which the folder listed them.
    std::stable_sort(entries.begin(), entries.end(), compare_name);
    for (Json &e : entries)
        out.push_back(std::move(e));
    return out;
}

// Returns the stored records alone, without looking into the folder: a record whose file is gone
// still appears.
Json list_installed_mods(std::string_view pack_id) {
    Json out = Json::array();
    if (!is_pack_id(pack_id))
        return out;
    for (Json &r : record_values(read_user_mods(pack_id)))
        out.push_back(std::move(r));
    return out;
}

util::Result<Json> list_mod_updates(std::string_view pack_id) {
    auto ctx = load_pack_context(pack_id);
    if (!ctx)
        return util::propagate(ctx);
    Json out = Json::array();
    for (const Json &record : record_values(read_user_mods(pack_id))) {
        auto resolved =
            resolve_mod(stringify_value(member(record, "source")), member(record, "id"), *ctx);
        // One mod whose catalogue fails or has nothing fitting any more is simply not listed.
        if (!resolved || !*resolved)
            continue;
        const std::string &to = (*resolved)->fileName;
        const std::string from = stringify_value(member(record, "fileName"));
        // A newer version is recognised by its file name alone, with letter case counting:
        // "a-1.jar" against "a-2.jar" is an update, the same name is not.
        if (!to.empty() && to != from)
            out.push_back(Json{{"source", member(record, "source")},
                               {"id", member(record, "id")},
                               {"name", member(record, "name")},
                               {"from", member(record, "fileName")},
                               {"to", to}});
    }
    return out;
}

// Replaces a recorded mod's file with the one its catalogue offers now, then rewrites the record.
// Only a mod with a record can be updated, and success returns null.
util::Result<Json> update_mod(const Json &args, const Json &event_id) {
    const std::string pack_id = stringify_value(member(args, "packId"));
    if (!is_pack_id(pack_id))
        return util::err(kChoosePackText);
    // Taken before the context and the record are read, so no other install or update of this pack
    // can change them in between. The id is checked first because lock_pack keeps an entry for
    // good for each id it is given.
    auto pack_lock = lock_pack(pack_id);
    auto ctx = load_pack_context(pack_id);
    if (!ctx)
        return util::propagate(ctx);
    const std::string source = stringify_value(member(args, "source"));
    const std::string key = mod_key(source, member(args, "id"));
    // A copy: the record is changed here and reaches the store only through store_user_mod at the
    // end.
    Json record = member(read_user_mods(pack_id), key);
    if (record.is_null())
        return util::err(kNoModText);
    auto resolved = resolve_mod(source, member(args, "id"), *ctx);
    if (!resolved)
        return util::propagate(resolved);
    if (!*resolved)
        return util::err(kNoModText);
    const ResolvedMod &mod = **resolved;
    if (!is_plain_file_name(mod.fileName))
        return util::err(kBadFileNameText);
    api::emit_mod_progress(event_id,
                           fmt::format("Обновляем {}…", stringify_value(member(record, "name"))),
                           std::nullopt);
    const std::string old_name = stringify_value(member(record, "fileName"));
    // On or off as the mod is when the file is swapped: the player may switch it while the body
    // comes (it may be what crashes the game). Off means its file lies only under the off name.
    const auto name_when_whole = [&] {
        // Both tests are needed: with no file under either name the mod counts as on, and the new
        // file gets its plain name.
        const bool off = !pack_file_present(pack_id, "mods", old_name) &&
                         pack_file_present(pack_id, "mods", disabled_path(old_name));
        return off ? disabled_path(mod.fileName) : mod.fileName;
    };
    if (auto got = land_mod_download(pack_id, mod.url, mod.sha1, mod.size, name_when_whole); !got)
        return util::propagate(got);
    // Runs only after the new file has landed, so a failed download leaves the old one in place.
    // With equal names these removals would delete the file just written. Both the on and off
    // names are cleared, as either may exist.
    if (mod.fileName != old_name) {
        remove_pack_file(pack_id, "mods", old_name);
        remove_pack_file(pack_id, "mods", disabled_path(old_name));
    }
    if (record.is_object())
        record["fileName"] = mod.fileName;
    // Fails with kPackGoneText if the player removed the pack during the download.
    if (auto kept = store_user_mod(*ctx, key, std::move(record)); !kept)
        return util::propagate(kept);
    return Json();
}

util::Result<Json> set_mod_enabled(const Json &args) {
    const std::string name = api::string_or_empty(member(args, "fileName"));
    // The page names a mod by its plain file name in either state, so "a.jar.disabled" is refused
    // here. The case is ignored, so "A.JAR" passes.
    if (!ends_with(lower_text(name), ".jar"))
        return util::err(kBadFileNameText);
    if (auto safe = api::join_safe_name({}, name); !safe)
        return util::propagate(safe);
    const std::string pack_id = stringify_value(member(args, "packId"));
    if (!is_pack_id(pack_id))
        return util::err(kChoosePackText);
    // Only a JSON true switches on; a missing value or the text "true" switches off.
    const bool enable = member(args, "enabled") == true;
    const std::string from = enable ? disabled_path(name) : name;
    const std::string to = enable ? name : disabled_path(name);
    // Nothing under the source name means the mod is already in the wanted state or gone, and both
    // count as success.
    if (!pack_entry_exists(pack_id, "mods", from))
        return Json();
    if (auto moved = rename_pack_entry(pack_id, "mods", from, to); !moved)
        return util::propagate(moved);
    return Json();
}

// Deletes a recorded mod's file and then its record. Every path returns null, so the caller cannot
// tell a removal from a request that matched nothing.
Json remove_mod(const Json &args) {
    const std::string pack_id = stringify_value(member(args, "packId"));
    if (!is_pack_id(pack_id))
        return Json();
    const std::string key = mod_key(stringify_value(member(args, "source")), member(args, "id"));
    const Json record = member(read_user_mods(pack_id), key);
    // Files shipped with the pack or put there by hand have no record and are never touched.
    if (record.is_null())
        return Json();
    const std::string name = stringify_value(member(record, "fileName"));
    // The record does not say whether the mod is on or off, so both names are removed.
    remove_pack_file(pack_id, "mods", name);
    remove_pack_file(pack_id, "mods", disabled_path(name));
    auto g = store::lock();
    // The live document is read again because the record above was a copy made under an earlier
    // hold of the lock. If the pack's records have vanished since, the test below skips the
    // removal, and swap_remove returns the object unchanged if only the key has.
    Json &all = g.doc()["userMods"];
    if (all.is_object() && all.contains(pack_id) && all[pack_id].is_object())
        all[pack_id] = swap_remove(all[pack_id], key);
    store::save(g);
    return Json();
}

} // namespace catalog
