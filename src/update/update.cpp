#include "update/update.h"

#include <charconv>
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
#include "net/agent.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "util/ascii.h"
#include "util/base64.h"
#include "util/digest.h"
#include "util/utf8.h"

namespace update {

namespace fs = std::filesystem;

namespace {

constexpr const char *kUnreadableFeed = "Не удалось прочитать latest.yml";
constexpr const char *kDamaged = "Скачанное обновление повреждено, попробуйте ещё раз";
constexpr const char *kNotDownloaded = "Обновление ещё не скачано";
// Used when the address does not end in one plain file name.
constexpr const char *kFallbackInstallerName = "zelto-launcher-setup";
constexpr size_t kBlockSize = 65536;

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

// Content-Length of the final answer: each answer of a redirect chain starts anew with its
// status line. Missing or not a number: 0.
class ContentLength {
  public:
    void on_header(std::string_view line) {
        if (line.substr(0, 5) == "HTTP/") {
            total_ = 0;
            return;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !util::ascii_iequals(util::trim(line.substr(0, colon)), "content-length"))
            return;
        const std::string value = util::trim(line.substr(colon + 1));
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        total_ = (ec == std::errc() && end == value.data() + value.size()) ? n : 0;
    }
    uint64_t total() const { return total_; }

  private:
    uint64_t total_ = 0;
};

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

struct Body {
    std::string bytes;
    std::string sha512;
};

// GETs the installer into memory, hashing it and reporting whole percents as they change.
util::Result<Body> fetch_installer(const std::string &url) {
    Body body;
    util::Digest hash(util::Digest::Kind::Sha512);
    ContentLength length;
    int last_reported = 0;
    net::Transfer t;
    t.url = url;
    t.buffer_size = kBlockSize;
    t.on_header = [&](std::string_view line) { length.on_header(line); };
    t.on_data = [&](std::string_view block) {
        body.bytes.append(block);
        hash.update(block);
        const auto p = download_percent(body.bytes.size(), length.total());
        if (p && *p != last_reported) {
            last_reported = *p;
            {
                std::lock_guard lk(g_mu);
                g_state.percent = static_cast<float>(*p);
            }
            emit_state();
        }
        return true;
    };
    const net::Outcome o = net::HttpAgent::instance().perform(t);
    if (!o.ok) return util::err(o.error);
    body.sha512 = util::base64_encode(hash.finish());
    return body;
}

// Written beside its final name first, so a failed write never leaves a startable installer.
util::Status write_installer(const fs::path &target, const std::string &bytes) {
    fs::path part = target;
    part += ".part";
    if (auto st = platform::write_file_synced(part, bytes); !st) {
        remove_quietly(part);
        return st;
    }
    std::error_code ec;
    fs::rename(part, target, ec);
    if (ec) {
        remove_quietly(part);
        return util::err(ec.message());
    }
    return {};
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
    url = url.substr(0, url.find('#'));
    url = url.substr(0, url.find('?'));
    const size_t slash = url.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    if (!api::join_safe_name(fs::path("."), name)) return kFallbackInstallerName;
    return std::string(name);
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
    if (auto st = run_installer(*installer); !st) return util::propagate(st);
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

    auto body = u::fetch_installer(release.path);
    if (!body) return fail(body.error());
    // The hash decides before anything is written.
    if (body->sha512 != release.sha512) return fail(u::kDamaged);
    if (auto st = u::write_installer(*target, body->bytes); !st) return fail(st.error());
    {
        std::lock_guard lk(g_mu);
        g_state.status = "ready";
        g_state.installer = *target;
    }
    u::emit_state();
}

} // namespace api
