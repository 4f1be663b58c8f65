#pragma once
// The packs the player added: custom packs, catalogue projects imported by id and imported
// archives; their ids, their store records and their removal.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace sources {

using Json = util::Json;

// prefix, "-" and the 4 bytes of (pid rotated left by 13) XOR (low 32 bits of ms), least
// significant byte first, as lower-case hex.
std::string pack_id_from(std::string_view prefix, uint32_t pid, uint64_t ms);

// The id of pack_id_from for this process and now, bumped until it is free: no record of
// `customPacks` or `importedPacks` has it, no id reserved for an import in progress has it and
// nothing of that name lies in `game_dir`. The caller holds the store lock and passes its
// document; the id stays reserved until release_pack_id (under the lock again) or, for ids
// whose record is appended in the same hold, is simply not reserved (reserve false).
std::string make_pack_id(Json &store_doc, const std::filesystem::path &game_dir,
                         std::string_view prefix, bool reserve = false);
void release_pack_id(const std::string &id);

// True when `customPacks` or `importedPacks` holds a record with this id: a pack the player added
// and has not removed. Under the lock.
bool is_added_pack(const Json &store_doc, std::string_view id);

// When store[key] is not an array it becomes one; then value is appended. Under the lock.
void push_store_array(Json &store_doc, std::string_view key, Json value);

// {name, minecraft, loader, portedFrom} -> the new "my-" id.
util::Result<std::string> create_custom_pack(const Json &args);
// A Modrinth ("modrinth") or CurseForge (any other source) project by its id -> "mr-"/"cf-" id.
// An id that is empty or would not be a safe pack id is refused and nothing is stored.
util::Result<std::string> import_online_pack(std::string_view source, const Json &id);
// Copies the archive into `.cache/files/` and stores a "file-" record -> its id.
util::Result<std::string> import_pack_archive(const std::filesystem::path &archive,
                                              std::string_view name, std::string_view version,
                                              std::string_view format);
// Drops the pack's records, its `installed` and `userMods` entries and an imported archive's
// cached copy.
void remove_pack(std::string_view id);

} // namespace sources
