#include "net/download.h"

#include <cerrno>
#include <fmt/format.h>
#include <memory>
#include <mutex>

#include "api/progress.h"
#include "net/agent.h"
#include "net/http.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "store/store.h"
#include "util/ascii.h"
#include "util/clock.h"
#include "util/digest.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace net {

namespace {

constexpr size_t kBufferSize = 65536;
constexpr int kAttempts = 5;
constexpr int kRenameWaits = 7;

std::mutex g_rename_mu;
RenameFn g_rename;

int rename_file(const fs::path &from, const fs::path &to) {
    RenameFn hook;
    {
        std::lock_guard lk(g_rename_mu);
        hook = g_rename;
    }
    if (hook)
        return hook(from, to);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec ? ec.value() : 0;
}

std::string cache_busted(const std::string &address) {
    return address + (address.find('?') != std::string::npos ? "&" : "?") +
           "r=" + std::to_string(store::now_ms());
}

struct Attempt {
    std::string_view address;
    const fs::path &part;
    const fs::path &target;
    const std::string &name;
    const std::optional<std::string> &expected;
    ProgressFn progress;
    void *ctx;
    int64_t bytes = 0;
};

// Access denied may be short-lived (a virus scanner or indexer holding the target): wait and retry.
util::Status move_into_place(const Attempt &a) {
    for (int retry = 0;; ++retry) {
        int e = rename_file(a.part, a.target);
        if (e == 0)
            return {};
        if ((e == EACCES || e == EPERM) && retry < kRenameWaits) {
            util::sleep_for(std::chrono::milliseconds(250 * (retry + 1)));
            continue;
        }
        return util::err(fmt::format("Ошибка файла {}: {}", a.name, platform::error_text(e)));
    }
}

// One attempt: stream into the ".part" file while hashing, flush, check, rename.
util::Status fetch_once(Attempt &a) {
    std::optional<platform::File> file;
    std::string file_error;
    util::Digest digest(util::Digest::Kind::Sha1);
    auto open_part = [&]() -> bool {
        auto f = platform::File::create(a.part);
        if (!f) {
            file_error = f.error();
            return false;
        }
        file.emplace(std::move(*f));
        return true;
    };

    Transfer t;
    t.url = a.address;
    t.buffer_size = kBufferSize;
    t.on_data = [&](std::string_view chunk) {
        if (!file && !open_part())
            return false;
        if (auto w = file->write_all(chunk); !w) {
            file_error = w.error();
            return false;
        }
        digest.update(chunk);
        a.bytes += static_cast<int64_t>(chunk.size());
        if (a.progress)
            a.progress(a.ctx, static_cast<int64_t>(chunk.size()));
        return true;
    };
    Outcome o = HttpAgent::instance().perform(t);
    if (!file_error.empty())
        return util::err(file_error);
    if (!o.ok) {
        if (o.body_started)
            return util::err(fmt::format("{}: {}", a.name, o.error));
        return util::err(o.error);
    }
    if (!file && !open_part())
        return util::err(file_error); // an empty body is still a file
    if (auto s = file->sync(); !s)
        return s;
    if (auto s = file->close(); !s)
        return s;

    if (a.expected && !a.expected->empty()) {
        std::string got = util::to_hex(digest.finish());
        if (got.empty())
            return util::err(fmt::format("Не удалось вычислить SHA-1: {}", a.name));
        if (!util::ascii_iequals(got, *a.expected))
            return util::err(fmt::format("Хеш не совпал: {} (получено {} байт, sha1 {}, ждали {})",
                                         a.name, a.bytes, got.substr(0, 8),
                                         a.expected->substr(0, 8)));
    }
    return move_into_place(a);
}

} // namespace

util::Status download(std::string_view url, const fs::path &target,
                      const std::optional<std::string> &expected_sha1, ProgressFn progress,
                      void *ctx) {
    const fs::path folder = target.parent_path();
    std::error_code ec;
    if (!folder.empty())
        fs::create_directories(folder, ec);
    if (ec)
        return util::err(fmt::format("Не удалось создать папку {}: {}",
                                     util::to_utf8_lossy(folder.string()), ec.message()));
    const fs::path part = folder / (target.filename().string() + ".part");
    const std::string name = util::to_utf8_lossy(target.filename().string());

    util::Status last;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string eff = effective_url(url);
        const std::string address = attempt == 0 ? eff : cache_busted(eff);
        Attempt a{.address = address,
                  .part = part,
                  .target = target,
                  .name = name,
                  .expected = expected_sha1,
                  .progress = progress,
                  .ctx = ctx};
        last = fetch_once(a);
        if (last)
            return last;
        mark_down(eff);
        fs::remove(part, ec);
        if (a.bytes > 0 && progress)
            progress(ctx, -a.bytes);
        if (attempt + 1 < kAttempts)
            util::sleep_for(std::chrono::seconds(attempt + 1));
    }
    return last;
}

util::Result<std::string> sha1_file(const fs::path &path) {
    auto file = platform::File::open_read(path);
    if (!file)
        return util::propagate(file);
    util::Digest digest(util::Digest::Kind::Sha1);
    std::unique_ptr<char[]> buf(new char[kBufferSize]);
    for (;;) {
        auto n = file->read(buf.get(), kBufferSize);
        if (!n)
            return util::propagate(n);
        if (*n == 0)
            break;
        digest.update(std::string_view(buf.get(), *n));
    }
    std::string hex = util::to_hex(digest.finish());
    if (hex.empty())
        return util::err(fmt::format("Не удалось вычислить SHA-1: {}",
                                     util::to_utf8_lossy(path.filename().string())));
    return hex;
}

FileProgress make_file_progress(const std::vector<DownloadItem> &items, ProgressSink *sink,
                                std::string label) {
    bool known = true;
    uint64_t total = 0;
    for (auto &item : items) {
        if (item.size == 0)
            known = false;
        total += item.size;
    }
    return FileProgress{
        .all_sizes_known = known, .total = total, .sink = sink, .label = std::move(label)};
}

util::Status download_worker(const DownloadItem &item, FileProgress &progress) {
    return download(item.url, item.dest, item.sha1, report_file_progress, &progress);
}

std::string format_mb(int64_t bytes) {
    double mb = static_cast<double>(bytes) / 1048576.0;
    if (bytes < 10485760)
        return fmt::format("{:.1f}", mb);
    return fmt::format("{:.0f}", mb);
}

void report_file_progress(void *ctx, int64_t delta) {
    auto *p = static_cast<FileProgress *>(ctx);
    int64_t done = p->done.fetch_add(delta) + delta;
    if (!p->sink)
        return;
    if (p->all_sizes_known) {
        std::optional<float> fraction;
        if (p->total > 0) {
            double f = static_cast<double>(done) / static_cast<double>(p->total);
            fraction = static_cast<float>(f > 1.0 ? 1.0 : f);
        }
        p->sink->report("game",
                        fmt::format("{}: {} из {} МБ", p->label, format_mb(done),
                                    format_mb(static_cast<int64_t>(p->total))),
                        fraction);
    } else {
        p->sink->report("game", fmt::format("{}: {} МБ", p->label, format_mb(done)));
    }
}

void count_file_bytes(void *ctx, int64_t delta) {
    static_cast<std::atomic<int64_t> *>(ctx)->fetch_add(delta);
}

void set_rename_for_tests(RenameFn fn) {
    std::lock_guard lk(g_rename_mu);
    g_rename = std::move(fn);
}

} // namespace net
