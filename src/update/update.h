#pragma once
// Self-update: the process-wide update state, the check against the makers' feed, the verified
// download of a newer installer and its start. The page follows the state through "update".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api_base/command.h"
#include "util/json.h"
#include "util/result.h"

namespace update {

// The launcher's own version, compared with the feed's.
inline constexpr const char *kCurrentVersion = "0.5.0";

struct UpdateRelease {
    std::string version;
    std::string path;   // full address of the installer
    std::string sha512; // standard padded Base64 of the installer's SHA-512
};

// The value of the first line that begins with `key` directly followed by ":", trimmed of
// white space and then of single quotes at both ends; nothing when no line has the key.
std::optional<std::string> read_yml_key(std::string_view text, std::string_view key);

// The whole part of received × 100 / total, within 0 to 100; nothing when total is unknown (0).
std::optional<int> download_percent(uint64_t received, uint64_t total);

// The installer's file name: the last "/" segment of the address without query and fragment,
// or a fixed name when that is not one plain entry.
std::string installer_file_name(std::string_view url);

// Makes the file executable and starts it detached with "/S", "--updated", "--force-run".
util::Status run_installer(const std::filesystem::path &installer);

api::CommandResult cmd_update_state(const util::Json &arg);
api::CommandResult cmd_update_check(const util::Json &arg);
api::CommandResult cmd_update_download(const util::Json &arg);
// Err, or no answer at all: after a started installer the process ends with exit code 0.
api::CommandResult cmd_update_install(const util::Json &arg);

namespace testing {
// Tests only: back to the state of a fresh process.
void reset_state();
// Blocks until no check or download thread of this module runs (or the time is up).
bool wait_idle(std::chrono::milliseconds timeout);
} // namespace testing

} // namespace update

namespace api {

// {status, current, version, percent, error}, in this order.
util::Json update_state_json();
// Starts a check thread unless a check or a download runs or an installer is ready.
void start_update_check();
// Starts a download thread for the known release; nothing without one, while a download runs
// or once an installer is ready.
void start_update_download();
// Thread bodies.
void check_for_update();
void download_update(update::UpdateRelease release);

} // namespace api
