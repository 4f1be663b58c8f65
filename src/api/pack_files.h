#pragma once
// The files of one pack folder that the pack page shows: the game server it names, worlds,
// screenshots, resource and shader packs, and the game options shared between packs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_base/command.h"
#include "platform/folder.h"
#include "util/json.h"
#include "util/result.h"

namespace api {

namespace fs = std::filesystem;

// The pack's folder for an id from the page, opened below the game folder with the player's own
// links inside followed (Folder::pack): "Неверное имя" unless the id passes is_safe_id and
// store::instance_dir, and an error when the folder is missing, is a link or is no folder.
util::Result<platform::Folder> open_pack_folder(std::string_view pack_id);

// Largest files read whole from a pack folder.
inline constexpr size_t kMaxIconBytes = 2u << 20;
inline constexpr size_t kMaxOptionsBytes = 4u << 20;

// ---- Server status ping (server_ping.cpp) ----

struct ServerAddress {
    std::string host;
    uint16_t port = 25565;
};

// How long each stage of a ping may wait. Tests shorten them.
struct PingLimits {
    std::chrono::milliseconds connect{5000};
    // The longest wait for any single piece of the answer.
    std::chrono::milliseconds read{5000};
    // The whole answer, however slowly it trickles in.
    std::chrono::milliseconds answer{30000};
};

// Largest status text read from a server.
inline constexpr uint32_t kMaxStatusBytes = 1048576;

// "host" or "host:port", split at the first ":"; an unusable port gives 25565.
ServerAddress split_server_address(std::string_view address);
// Appends `value` as a protocol VarInt (7 bits per byte, lowest first).
void write_varint(uint32_t value, std::string &buffer);
// Reads one VarInt from `next_byte` (nothing when no byte can be read); "Сервер не отвечает"
// when the stream ends first.
util::Result<uint32_t> read_varint(const std::function<std::optional<uint8_t>()> &next_byte);
// The framed handshake packet asking for the status state.
std::string handshake_packet(std::string_view host, uint16_t port);
// The status text as JSON, or the JSON reader's error text.
util::Result<util::Json> parse_status(std::string_view bytes);
// `name` of the first 12 entries of players.sample, copied unchanged (null when missing).
util::Json player_names(const util::Json &status);
// The whole exchange: ServerStatus {online, max, players, version, ping} or a message.
util::Result<util::Json> ping_server(std::string_view address, const PingLimits &limits = {});

// ---- Worlds (worlds.cpp) ----

// WorldInfo {name, size, modified, icon} per world folder of the pack, newest first.
util::Json list_worlds(std::string_view pack_id);
// WorldInfo of the world `entry` of the open saves folder.
util::Json world_entry(const platform::Folder &saves, const platform::Entry &entry);
// True for a real folder; a link to one is never a world.
bool keep_dir_entry(const platform::Entry &entry);
// Modification time in ms since 1970; 0 before 1970.
uint64_t mtime_ms(const platform::Entry &entry);
// "<name with everything but letters, digits, "-" and "." as "_">-<seconds>.zip".
std::string world_backup_name(std::string_view world, uint64_t seconds);

// ---- Screenshots, resource packs and options (pack_files.cpp) ----

// Screenshot {name, modified, thumb}, newest first, at most `limit`.
util::Json list_screenshots(std::string_view pack_id, size_t limit);
// `thumb` of the first screenshot, or null.
util::Json hero_screenshot(const util::Json &screenshots);
// The entry's name when it is a regular file whose name ends with ".png" in any case.
std::optional<std::string> keep_png_name(const platform::Entry &entry);
// AssetFile {name, size} per file or folder of the kind's folder, in listing order.
util::Json list_assets(std::string_view pack_id, std::string_view kind);
util::Json asset_entry(const platform::Entry &entry);
// False for a download still in progress (a name ending in ".part").
bool skip_part_file(const platform::Entry &entry);

using OptionList = std::vector<std::pair<std::string, std::string>>;
// The key:value lines of the options file at `rel`; empty when missing, not a regular file or
// not UTF-8 text.
OptionList read_options(const platform::Folder &folder, const fs::path &rel);
std::optional<std::pair<std::string, std::string>> split_key_value(std::string_view line);
bool is_shared_option_key(std::string_view key);
// Copies the shared keys of the pack's options.txt into every other installed pack.
util::Result<uint64_t> sync_options(std::string_view pack_id);

// ---- Command handlers ----

api::CommandResult cmd_server_ping(const util::Json &arg);
api::CommandResult cmd_worlds_list(const util::Json &arg);
api::CommandResult cmd_worlds_backup(const util::Json &arg);
api::CommandResult cmd_worlds_trash(const util::Json &arg);
api::CommandResult cmd_shots_list(const util::Json &arg);
api::CommandResult cmd_shots_hero(const util::Json &arg);
api::CommandResult cmd_shots_open(const util::Json &arg);
api::CommandResult cmd_assets_list(const util::Json &arg);
api::CommandResult cmd_assets_remove(const util::Json &arg);
api::CommandResult cmd_options_sync(const util::Json &arg);

} // namespace api
