#pragma once
// Self-update: the process-wide update state, the makers' feed format, the verified download of
// a newer installer and its start. The page follows the state through "update".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"
#include "util/version.h"

namespace update {

// The launcher's own version, compared with the feed's.
inline constexpr const char *kCurrentVersion = util::kVersion;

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

// The process-wide update state, behind its own lock.
struct UpdateState {
    std::string status = "idle";
    std::string error;
    std::optional<UpdateRelease> release;
    std::optional<std::filesystem::path> installer;
    float percent = 0;
    // The private folder of the last download; the next download removes it.
    std::optional<std::filesystem::path> download_dir;
};

// The state under its lock while the guard lives; never kept across a request, a file
// operation or an emit.
class StateGuard {
  public:
    StateGuard(std::mutex &mu, UpdateState &state) : lock_(mu), state_(state) {}
    UpdateState *operator->() { return &state_; }
    UpdateState &operator*() { return state_; }

  private:
    std::lock_guard<std::mutex> lock_;
    UpdateState &state_;
};
StateGuard lock_state();

// {status, current, version, percent, error}, in this order.
util::Json state_json();
// The state as an "update" event for the page.
void emit_state();
// A failure of a thread body: the state says so and the page is told.
void fail(const std::string &text);
// Runs `body` on a thread of its own; an exception ends in the "error" state, not the process.
// False when the thread could not be started.
bool start_worker(std::function<void()> body);

void remove_quietly(const std::filesystem::path &p);
// A fresh private folder for this download; the previous download's folder goes first (no
// download runs while this one starts, and no installer in it was ready).
util::Result<std::filesystem::path> fresh_download_dir();

// Streams the installer to `target` while its SHA-512 (standard padded Base64) is checked,
// reporting whole percents as they change; the file gets its name only once the hash matched
// and its data is on the disk.
util::Status fetch_installer(const std::string &url, const std::filesystem::path &target,
                             const std::string &sha512);

namespace testing {
// Tests only: back to the state of a fresh process.
void reset_state();
// Blocks until no check or download thread of this module runs (or the time is up).
bool wait_idle(std::chrono::milliseconds timeout);
} // namespace testing

} // namespace update
