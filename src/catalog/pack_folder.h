#pragma once
// Everything the catalogue does to the files of a pack, done through the pack-folder facility:
// pack folders are untrusted ground, so no link inside one is followed but the player's own (a
// linked mods, resourcepacks or shaderpacks folder, a linked entry inside one), and downloads
// reach their name in one rename from a private folder of the launcher's own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace catalog {

// The names of the entries of the pack's folder `sub` (a player's link listed when it leads
// somewhere; lossy UTF-8). Empty when the folder is missing or cannot be read.
std::vector<std::string> list_pack_entries(std::string_view pack_id, std::string_view sub);
// The same, only the regular files (a player's link to one included): what counts as a file
// that is there.
std::vector<std::string> list_pack_files(std::string_view pack_id, std::string_view sub);
// Makes the pack's folder `sub` with its missing parents.
util::Status make_pack_folder(std::string_view pack_id, std::string_view sub);
// Downloads `url` into the pack's folder `sub` under `name`, replacing a file (or a FIFO, a
// device, a link) of that name; a folder there is left alone and refused. A `size` other than 0
// is the one the body must have. The pack's folder is made when missing.
util::Status land_download(std::string_view pack_id, std::string_view sub, std::string_view name,
                           const std::string &url, const std::optional<std::string> &sha1,
                           uint64_t size = 0);
// The same for a mod of a pack whose folder is there already: a pack removed while the body
// comes gets no folder again. The name is asked for once the body is whole, so what the player
// switched meanwhile counts.
util::Status land_mod_download(std::string_view pack_id, const std::string &url,
                               const std::optional<std::string> &sha1, uint64_t size,
                               const std::function<std::string()> &name_when_whole);
// True when anything lies under `name` in the pack's folder `sub`.
bool pack_entry_exists(std::string_view pack_id, std::string_view sub, std::string_view name);
// True when a regular file (or a player's link to one) lies under `name`.
bool pack_file_present(std::string_view pack_id, std::string_view sub, std::string_view name);
// Renames `from` to `to` inside the pack's folder `sub`, replacing a file named `to`.
util::Status rename_pack_entry(std::string_view pack_id, std::string_view sub,
                               std::string_view from, std::string_view to);
// Deletes the file `name` (a link itself, never what it leads to); a folder is left alone. Failures
// are ignored: a file that is already gone is what the caller wants.
void remove_pack_file(std::string_view pack_id, std::string_view sub, std::string_view name);

} // namespace catalog
