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

#include "api_base/events.h"
#include "api_base/text.h"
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

// Used when the address does not end in one plain file name.
constexpr const char *kDamaged = "Скачанное обновление повреждено, попробуйте ещё раз";
constexpr const char *kFallbackInstallerName = "zelto-launcher-setup";

std::mutex g_mu;
UpdateState g_state;

// Running check and download threads, so tests can wait for them to finish.
std::mutex g_threads_mu;
std::condition_variable g_threads_cv;
int g_threads = 0;

void set_error(const std::string &text) {
    std::lock_guard lk(g_mu);
    g_state.status = "error";
    g_state.error = text;
}

} // namespace

void fail(const std::string &text) {
    set_error(text);
    emit_state();
}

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

namespace {

std::string_view trim_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '\'')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == '\'')
        s.remove_suffix(1);
    return s;
}

} // namespace

void remove_quietly(const fs::path &p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

util::Result<fs::path> fresh_download_dir() {
    std::optional<fs::path> old;
    {
        std::lock_guard lk(g_mu);
        old = std::exchange(g_state.download_dir, std::nullopt);
    }
    if (old)
        remove_quietly(*old);
    auto dir = platform::make_private_temp_dir("zelto-launcher-update-");
    if (!dir)
        return dir;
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

std::optional<std::string> read_yml_key(std::string_view text, std::string_view key) {
    size_t at = 0;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos)
            nl = text.size();
        const std::string_view line = text.substr(at, nl - at);
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == ':')
            return std::string(trim_quotes(util::trim(line.substr(key.size() + 1))));
        at = nl + 1;
    }
    return std::nullopt;
}

std::optional<int> download_percent(uint64_t received, uint64_t total) {
    if (total == 0)
        return std::nullopt;
    // 64-bit: received × 100 of a file over 42 MB does not fit 32 bits. A body longer than
    // its announced length (a compressed answer) still shows 100, not more.
    if (received >= total)
        return 100;
    return static_cast<int>(received * 100 / total);
}

std::string installer_file_name(std::string_view url) {
    const std::optional<std::string> path = net::url_path(url);
    if (!path)
        return kFallbackInstallerName;
    const std::string name = path->substr(path->rfind('/') + 1);
    if (!api::join_safe_name(fs::path("."), name))
        return kFallbackInstallerName;
    return name;
}

util::Status run_installer(const fs::path &installer) {
    // The Linux stand-in of an installer: the downloaded program itself, run by its owner only.
    std::error_code ec;
    fs::permissions(installer, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec)
        return util::err(fmt::format("Не удалось запустить установщик: {}", ec.message()));
    auto started = platform::start_detached(
        {.program = installer, .args = {"/S", "--updated", "--force-run"}, .cwd = {}});
    if (!started)
        return util::err(fmt::format("Не удалось запустить установщик: {}", started.error()));
    return {};
}

StateGuard lock_state() {
    return StateGuard(g_mu, g_state);
}

util::Json state_json() {
    std::lock_guard lk(g_mu);
    util::Json j = util::Json::object();
    j["status"] = g_state.status;
    j["current"] = kCurrentVersion;
    j["version"] = g_state.release ? util::Json(g_state.release->version) : util::Json();
    j["percent"] = g_state.percent;
    j["error"] = g_state.error;
    return j;
}

void emit_state() {
    api::emit("update", state_json());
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
