#include "update/update.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "api/events.h"
#include "api/text.h"
#include "net/download.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "net/url.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "util/utf8.h"

namespace update {

namespace fs = std::filesystem;

namespace {

constexpr const char *kUnreadableFeed = "Не удалось прочитать latest.yml";
constexpr const char *kDamaged = "Скачанное обновление повреждено, попробуйте ещё раз";
constexpr const char *kNotDownloaded = "Обновление ещё не скачано";
// Used when the address does not end in one plain file name.
constexpr const char *kFallbackInstallerName = "zelto-launcher-setup";

struct UpdateState {
    std::string status = "idle";
    std::string error;
    std::optional<UpdateRelease> release;
    std::optional<fs::path> installer;
    float percent = 0;
    // The private folder of the last download; the next download removes it.
    std::optional<fs::path> download_dir;
};

std::mutex g_mu;
UpdateState g_state;

// Running check and download threads, so tests can wait for them to finish.
std::mutex g_threads_mu;
std::condition_variable g_threads_cv;
int g_threads = 0;

void emit_state() { api::emit("update", api::update_state_json()); }

void set_error(const std::string &text) {
    std::lock_guard lk(g_mu);
    g_state.status = "error";
    g_state.error = text;
}

// A failure of a thread body: the state says so and the page is told.
void fail(const std::string &text) {
    set_error(text);
    emit_state();
}

// Runs `body` on a thread of its own; an exception ends in the "error" state, not the process.
// False when the thread could not be started.
bool start_worker(std::function<void()> body) {
    {
        std::lock_guard lk(g_threads_mu);
        ++g_threads;
    }
    auto done = [] {
        std::lock_guard lk(g_threads_mu);
        --g_threads;
        g_threads_cv.notify_all();
    };
    try {
        std::thread([body = std::move(body), done] {
            try {
                body();
            } catch (const std::exception &e) {
                fail(e.what());
            } catch (...) {
                fail("Неизвестная ошибка обновления");
            }
            done();
        }).detach();
        return true;
    } catch (const std::system_error &e) {
        done();
        fail(e.what());
        return false;
    }
}

std::string_view trim_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '\'') s.remove_prefix(1);
    while (!s.empty() && s.back() == '\'') s.remove_suffix(1);
    return s;
}

void remove_quietly(const fs::path &p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// A fresh private folder for this download; the previous download's folder goes first (no
// download runs while this one starts, and no installer in it was ready).
util::Result<fs::path> fresh_download_dir() {
    std::optional<fs::path> old;
    {
        std::lock_guard lk(g_mu);
        old = std::exchange(g_state.download_dir, std::nullopt);
    }
    if (old) remove_quietly(*old);
    auto dir = platform::make_private_temp_dir("zelto-launcher-update-");
    if (!dir) return dir;
    std::lock_guard lk(g_mu);
    g_state.download_dir = *dir;
    return dir;
}

// Streams the installer into its folder while its SHA-512 is checked, reporting whole percents
// as they change; the installer's name appears only once the hash matched and the data is on
// the disk, so a failed download never leaves a startable file.
util::Status fetch_installer(const std::string &url, const fs::path &target,
                             const std::string &sha512) {
    uint64_t received = 0;
    int last_reported = 0;
    auto on_progress = [&](const net::Progress &p) {
        if (p.delta <= 0)
            return; // a failed attempt taking its bytes back: the download ends with it
        received += static_cast<uint64_t>(p.delta);
        const auto percent = download_percent(received, p.length);
        if (!percent || *percent == last_reported)
            return;
        last_reported = *percent;
        {
            std::lock_guard lk(g_mu);
            g_state.percent = static_cast<float>(*percent);
        }
        emit_state();
    };
    return net::fetch_file(net::Download{.url = url,
                                         .target = target,
                                         .checks = {net::Check::sha512_base64(sha512)},
                                         .progress = on_progress,
                                         .attempts = 1,
                                         .mismatch_text = kDamaged});
}

[[noreturn]] void end_process() {
    // Detached workers may still hold locks: no static destructors.
    std::fflush(nullptr);
    std::quick_exit(0);
}

} // namespace

std::optional<std::string> read_yml_key(std::string_view text, std::string_view key) {
    size_t at = 0;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        const std::string_view line = text.substr(at, nl - at);
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == ':')
            return std::string(trim_quotes(util::trim(line.substr(key.size() + 1))));
        at = nl + 1;
    }
    return std::nullopt;
}

std::optional<int> download_percent(uint64_t received, uint64_t total) {
    if (total == 0) return std::nullopt;
    // 64-bit: received × 100 of a file over 42 MB does not fit 32 bits. A body longer than
    // its announced length (a compressed answer) still shows 100, not more.
    if (received >= total) return 100;
    return static_cast<int>(received * 100 / total);
}

std::string installer_file_name(std::string_view url) {
    const std::optional<std::string> path = net::url_path(url);
    if (!path)
        return kFallbackInstallerName;
    const std::string name = path->substr(path->rfind('/') + 1);
    if (!api::join_safe_name(fs::path("."), name)) return kFallbackInstallerName;
    return name;
}

util::Status run_installer(const fs::path &installer) {
    // The Linux stand-in of an installer: the downloaded program itself, run by its owner only.
    std::error_code ec;
    fs::permissions(installer, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return util::err(fmt::format("Не удалось запустить установщик: {}", ec.message()));
    auto started = platform::start_detached(
        {.program = installer, .args = {"/S", "--updated", "--force-run"}, .cwd = {}});
    if (!started)
        return util::err(fmt::format("Не удалось запустить установщик: {}", started.error()));
    return {};
}

CommandResult cmd_update_state(const util::Json &) { return api::update_state_json(); }

CommandResult cmd_update_check(const util::Json &) {
    api::start_update_check();
    return api::update_state_json();
}

CommandResult cmd_update_download(const util::Json &) {
    api::start_update_download();
    return util::Json();
}

CommandResult cmd_update_install(const util::Json &) {
    std::optional<fs::path> installer;
    {
        std::lock_guard lk(g_mu);
        installer = g_state.installer;
    }
    if (!installer) return util::err(kNotDownloaded);
    if (auto st = run_installer(*installer); !st) return util::err(st.error());
    end_process();
}

namespace testing {

void reset_state() {
    std::lock_guard lk(g_mu);
    g_state = UpdateState{};
}

bool wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lk(g_threads_mu);
    return g_threads_cv.wait_for(lk, timeout, [] { return g_threads == 0; });
}

} // namespace testing

} // namespace update

namespace api {

using update::g_mu;
using update::g_state;

util::Json update_state_json() {
    std::lock_guard lk(g_mu);
    util::Json j = util::Json::object();
    j["status"] = g_state.status;
    j["current"] = update::kCurrentVersion;
    j["version"] = g_state.release ? util::Json(g_state.release->version) : util::Json();
    j["percent"] = g_state.percent;
    j["error"] = g_state.error;
    return j;
}

void start_update_check() {
    {
        std::lock_guard lk(g_mu);
        const std::string &s = g_state.status;
        if (s == "checking" || s == "downloading" || s == "ready") return;
        g_state.status = "checking";
    }
    update::emit_state();
    update::start_worker(check_for_update);
}

void start_update_download() {
    update::UpdateRelease release;
    {
        std::lock_guard lk(g_mu);
        if (!g_state.release) return;
        // A second download would remove the folder under the first, and a ready installer
        // stays what update:install starts; a check's answer would overwrite the status.
        const std::string &s = g_state.status;
        if (s == "downloading" || s == "checking" || g_state.installer) return;
        release = *g_state.release;
        g_state.status = "downloading";
        g_state.percent = 0;
    }
    update::emit_state();
    update::start_worker([release] { download_update(release); });
}

void check_for_update() {
    const net::Endpoints &ep = net::endpoints();
    // One attempt each; only the mirror's failure is shown.
    util::Result<std::string> feed = net::get_text(ep.update_feed_url);
    if (!feed) feed = net::get_text(ep.update_feed_mirror_url);
    if (!feed) return update::fail(feed.error());

    auto version = update::read_yml_key(*feed, "version");
    auto path = update::read_yml_key(*feed, "path");
    auto sha512 = update::read_yml_key(*feed, "sha512");
    if (!version || !path || !sha512) return update::fail(update::kUnreadableFeed);
    {
        std::lock_guard lk(g_mu);
        if (version_less(update::kCurrentVersion, *version)) {
            g_state.status = "available";
            g_state.release = update::UpdateRelease{
                .version = std::move(*version), .path = std::move(*path), .sha512 = std::move(*sha512)};
        } else {
            g_state.status = "latest";
        }
    }
    update::emit_state();
}

void download_update(update::UpdateRelease release) {
    namespace u = update;
    auto dir = u::fresh_download_dir();
    if (!dir) return u::fail(dir.error());
    // A failed download leaves no folder behind.
    auto fail = [&](const std::string &text) {
        u::remove_quietly(*dir);
        {
            std::lock_guard lk(g_mu);
            if (g_state.download_dir == *dir) g_state.download_dir.reset();
        }
        u::fail(text);
    };
    // installer_file_name answers only names that pass join_safe_name.
    const auto target = join_safe_name(*dir, u::installer_file_name(release.path));
    if (!target) return fail(target.error());

    if (auto st = u::fetch_installer(release.path, *target, release.sha512); !st)
        return fail(st.error());
    {
        std::lock_guard lk(g_mu);
        g_state.status = "ready";
        g_state.installer = *target;
    }
    u::emit_state();
}

} // namespace api
