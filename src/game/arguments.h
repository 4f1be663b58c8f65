#pragma once
// Launch arguments: argument lists with rules, the placeholders and their one-pass expansion,
// and the whole list of JVM part, main class and game part.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace game {

using Json = util::Json;

// Text elements, and the `value` (text or list of texts) of object elements whose rules allow.
std::vector<std::string> argument_list(const Json &value);
// Whether some element of the vanilla `arguments.game` mentions quickPlayMultiplayer.
bool supports_quick_play(const Json &game_arguments);
// (host, port) split at the first ":"; none without ":".
std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view address);
// Compact JSON text of a value.
std::string json_text(const Json &value);
// Runs of white space separate; quotes mean nothing.
std::vector<std::string> split_white(std::string_view text);

// The 19 placeholders in table order (name without "${" and "}", value).
struct LaunchPlaceholders {
    std::vector<std::pair<std::string, std::string>> entries;
    const std::string *find(std::string_view name) const;
};

struct PlaceholderValues {
    std::string player_name = {}, version_name = {}, game_directory = {}, assets_root = {};
    std::string assets_index_name = {}, uuid = {}, access_token = {}, xuid = {}, user_type = {};
    std::string natives_directory = {}, classpath = {}, library_directory = {};
};
LaunchPlaceholders make_placeholders(const PlaceholderValues &v);

// Every "${name}" with a table entry replaced by its value in one left-to-right pass: a value
// is never scanned again, and names without an entry stay as they are.
std::string expand_placeholders(std::string_view argument, const LaunchPlaceholders &table);
std::vector<std::string> expand_placeholders(std::vector<std::string> arguments,
                                             const LaunchPlaceholders &table);

// What the argument list is built from.
struct ArgumentInputs {
    const Json &vanilla;                // the vanilla description
    const std::optional<Json> &profile; // the loader profile
    const Json &settings;               // effective pack settings (memoryMb, jvmArgs, window)
    std::optional<std::string> server;
};
// JVM part, main class, game part, window and server, expanded; "В описании версии нет
// mainClass" when the main class is not text.
util::Result<std::vector<std::string>> build_arguments(const ArgumentInputs &in,
                                                       const LaunchPlaceholders &table);

// The settings as the launch reads them.
uint64_t memory_mb(const Json &settings); // positive integer, else 6144
std::string window_size(const Json &settings, std::string_view key, int fallback);

} // namespace game
