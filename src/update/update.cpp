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

#include "api_base/events.h"
#include "api_base/text.h"
#include "net/agent.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "util/base64.h"
#include "util/digest.h"
#include "util/utf8.h"

namespace update {

namespace fs = std::filesystem;

namespace {

// Used when the address does not end in one plain file name.
constexpr const char *kFallbackInstallerName = "zelto-launcher-setup";
constexpr size_t kBlockSize = 65536;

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
    while (!s.empty() && s.front() == '\'') s.remove_prefix(1);
    while (!s.empty() && s.back() == '\'') s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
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
        if (colon == std::string_view::npos || !iequals(util::trim(line.substr(0, colon)), "content-length"))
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
    if (old) remove_quietly(*old);
    auto dir = platform::make_private_temp_dir("zelto-launcher-update-");
    if (!dir) return dir;
    std::lock_guard lk(g_mu);
    g_state.download_dir = *dir;
    return dir;
}

util::Result<InstallerBody> fetch_installer(const std::string &url) {
    InstallerBody body;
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
