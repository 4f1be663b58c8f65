#pragma once
// The catalogue's view of one pack, the makers' own mod list with its cache and file choice, and
// the per-pack records of the mods the player added (`userMods` in the store).
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace catalog {

using Json = util::Json;
namespace fs = std::filesystem;

struct PackContext {
    std::string packId;
    std::string minecraft; // never empty
    std::string loader;    // never empty, never "vanilla"
    fs::path modsDir;
    std::set<std::string> modrinthIds;  // projects the pack definition itself ships
    std::set<std::string> modsDirNames; // lower-cased names of the regular files in modsDir
    // A pack the player added (imported or custom), which a removal may take away meanwhile; the
    // makers' packs are never removed.
    bool addedByPlayer = false;
};

inline constexpr const char *kChoosePackText = "Сначала выберите сборку";
inline constexpr const char *kBadFileNameText = "Неверное имя файла";
inline constexpr const char *kPackGoneText = "Сборку удалили, пока ставился мод";

// The pack ids the page may name: non-empty and made of safe characters only.
bool is_pack_id(std::string_view id);

// The first entry of the pack list (as built, not refreshed) whose `id` is that JSON string;
// null when there is none.
Json find_list_entry(std::string_view pack_id);
util::Result<PackContext> load_pack_context(std::string_view pack_id);

// The own mod list, at most one download per five minutes.
util::Result<Json> fetch_own_catalog();
// The entry's file for the pack's Minecraft version and loader; none when none fits.
std::optional<Json> pick_catalog_file(const Json &entry, const PackContext &context);
// True when file a comes before b: the more stable `releaseType` first (one that is not a
// non-negative integer before every number), then the later `date_key` text.
bool release_before(const Json &a, const Json &b, std::string_view date_key);
// release_before by `date`, for the own list's files.
bool compare_release_date(const Json &a, const Json &b);
int curseforge_loader_type(std::string_view loader);

// "{source}:{text of id}".
std::string mod_key(std::string_view source, const Json &id);
// A copy of userMods[pack_id], null when there is none.
Json read_user_mods(std::string_view pack_id);
// True when `mods` holds a non-null record under key.
bool has_record(const Json &mods, const std::string &key);
// userMods[pack_id][key] = record, saved.
void store_user_mod(std::string_view pack_id, const std::string &key, Json record);
// The same for the context's pack, unless it has been removed since the context was built:
// then kPackGoneText, and nothing is stored. The test and the write are one hold of the store.
util::Status store_user_mod(const PackContext &context, const std::string &key, Json record);
// False once the context's pack has been removed.
bool pack_still_listed(const PackContext &context);
bool has_path_separator(std::string_view name);
// A file name a catalogue gives is used only when it is one plain entry of a folder, and not a
// download's temporary name ("<name>.part").
bool is_plain_file_name(std::string_view name);

// Installs and updates of one pack run one at a time: each holds its pack's lock across its
// work (downloads included) and takes the store lock only briefly inside it. Switching a mod
// on or off and removing one never take it, so they answer while a download runs.
std::unique_lock<std::mutex> lock_pack(std::string_view pack_id);

// Unicode lower-case mapping of the whole text.
std::string lower_text(std::string_view text);
// Unicode white space removed at both ends.
std::string trim_text(std::string_view text);
// The value when it is a non-negative integer.
std::optional<uint64_t> non_negative(const Json &v);

namespace testing {
// Empties the own-list cache.
void reset_own_catalog();
// Makes the cached own list `ms` older, as if that much time had passed.
void age_own_catalog(uint64_t ms);
} // namespace testing

} // namespace catalog
