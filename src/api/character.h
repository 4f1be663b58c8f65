#pragma once
// Character settings of the page's editor, per account in the store key `character`, and the
// accessory file that the makers' game mod reads from every installed pack's config folder.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_base/command.h"
#include "platform/folder.h"
#include "util/json.h"
#include "util/result.h"

namespace api {

// The accessory ids in their fixed order.
inline constexpr std::array<std::string_view, 11> kAccessoryIds = {
    "halo",      "cap",        "glasses",     "antenna",    "wings",      "crown",
    "halo_dark", "halo_frost", "wings_demon", "wings_dark", "wings_angel"};

// The defaults {variant, base, colors, acc} overlaid key by key with the stored object.
util::Json load_character_state(std::string_view account_id);
// The next id from `from` on (an index into kAccessoryIds) whose acc[id].on is JSON true, with
// its index; nothing when none is left.
std::optional<size_t> first_enabled_name(const util::Json &acc, size_t from);
// Its keys as texts; none for a value that is no object.
std::vector<std::string> collect_object_keys(const util::Json &object);
// {"accessories": [...]} in the pretty form with two spaces, no newline at the end.
std::string cosmetics_text(const util::Json &acc);

// Writes config/quorvane_cosmetics.json for the selected account into the pack folder (the
// folder and config are never followed when they are links). One writer at a time.
util::Status write_cosmetics_config(const platform::Folder &pack);
// The same for a pack folder given by its path.
util::Status write_cosmetics_config(const std::filesystem::path &instance_dir);

CommandResult cmd_char_get(const util::Json &arg);
CommandResult cmd_char_set(const util::Json &arg);

} // namespace api
