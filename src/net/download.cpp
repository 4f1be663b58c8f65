#include "net/download.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "api_base/progress.h"
#include "net/agent.h"
#include "net/http.h"
#include "net/url.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "store/store.h"
#include "util/ascii.h"
#include "util/base64.h"
#include "util/clock.h"
#include "util/digest.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace net {

namespace {

constexpr size_t kBufferSize = 65536;
constexpr int kRenameWaits = 7;
// A batch of the pool lands after this many files or this long after its first, whichever comes
// first: few flushes, and a killed run loses at most about one batch.
constexpr size_t kBatchFiles = 500;
constexpr std::chrono::milliseconds kBatchTime{500};

std::mutex g_rename_mu;
RenameFn g_rename;

// The part files this process's downloads own, by the folder they lie in as the folder it is: a
// folder the player linked into two packs is one folder, under either name.
struct PartKey {
    platform::FileId folder;
    std::string name;
    auto operator<=>(const PartKey &) const = default;
};
std::mutex g_parts_mu;
std::multiset<PartKey> g_parts;

std::optional<PartKey> part_key(const fs::path &part) {
    const fs::path folder = part.parent_path();
    auto id = platform::file_id(folder.empty() ? fs::path(".") : folder);
    if (!id)
        return std::nullopt;
    return PartKey{.folder = *id, .name = part.filename().string()};
}

// A download's hold on its part file, from before the file is made until it took its name or
// was given up.
class PartClaim {
  public:
    explicit PartClaim(const fs::path &part) : key_(part_key(part)) {
        if (!key_)
            return;
        std::lock_guard lk(g_parts_mu);
        g_parts.insert(*key_);
    }
    ~PartClaim() {
        if (!key_)
            return;
        std::lock_guard lk(g_parts_mu);
        g_parts.erase(g_parts.find(*key_));
    }
    PartClaim(const PartClaim &) = delete;
    PartClaim &operator=(const PartClaim &) = delete;

  private:
    std::optional<PartKey> key_;
};

int rename_file(const fs::path &from, const fs::path &to) {
    // Copied under the lock and called after its release, so a hook may run long or call
    // set_rename_for_tests itself without a deadlock.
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

// One check of one attempt, fed each chunk as it lands.
class Validator {
  public:
    virtual ~Validator() = default;
    // False when the bytes can no longer pass: the transfer stops there.
    virtual bool update(std::string_view chunk) = 0;
    // Nothing when the bytes passed; else why not (`host` is where they came from, "" for a
    // file already on the disk).
    virtual std::optional<std::string> verdict(const std::string &name, const std::string &host,
                                               int64_t bytes) = 0;
};

class DigestValidator final : public Validator {
  public:
    explicit DigestValidator(const Check &c) : check_(c), digest_(kind_of(c.kind)) {}
    bool update(std::string_view chunk) override {
        digest_.update(chunk);
        return true;
    }
    std::optional<std::string> verdict(const std::string &name, const std::string &,
                                       int64_t bytes) override {
        const std::string raw = digest_.finish();
        if (raw.empty())
            return fmt::format("Не удалось вычислить {}: {}", label(), name);
        const std::string got = check_.base64 ? util::base64_encode(raw) : util::to_hex(raw);
        if (check_.base64 ? got == check_.digest : util::ascii_iequals(got, check_.digest))
            return std::nullopt;
        return fmt::format("Хеш не совпал: {} (получено {} байт, {} {}, ждали {})", name, bytes,
                           label(), got.substr(0, 8), check_.digest.substr(0, 8));
    }

  private:
    static util::Digest::Kind kind_of(Check::Kind k) {
        // A Size check would end up as Sha512 here, but validators_for never builds this class for
        // one.
        return k == Check::Kind::Sha1     ? util::Digest::Kind::Sha1
               : k == Check::Kind::Sha256 ? util::Digest::Kind::Sha256
                                          : util::Digest::Kind::Sha512;
    }
    const char *label() const {
        return check_.kind == Check::Kind::Sha1     ? "sha1"
               : check_.kind == Check::Kind::Sha256 ? "sha256"
                                                    : "sha512";
    }
    // Refers into the Download's checks, which must outlive the validator; fetch_part uses both
    // within one call.
    const Check &check_;
    util::Digest digest_;
};

// The declared size alone decides exactly. Beside a digest it only bounds the body: lists and
// services state sizes that are stale or wrong while the digest is right, and the digest decides.
class SizeValidator final : public Validator {
  public:
    SizeValidator(uint64_t size, bool digest)
        : size_(size), bound_(digest ? size_bound(size) : size), exact_(!digest) {}
    bool update(std::string_view chunk) override {
        seen_ += chunk.size();
        return seen_ <= bound_;
    }
    std::optional<std::string> verdict(const std::string &name, const std::string &host,
                                       int64_t bytes) override {
        if (exact_ ? seen_ == size_ : seen_ <= bound_)
            return std::nullopt;
        return fmt::format(
            "Размер не совпал: {}{} (получено {} байт, ждали {})", name,
            host.empty() ? "" : " с " + host,
            seen_ > bound_ ? fmt::format("больше {}", bound_) : std::to_string(bytes), size_);
    }

  private:
    uint64_t size_;
    uint64_t bound_;
    bool exact_;
    uint64_t seen_ = 0;
};

bool has_digest(const Checks &checks) {
    return std::any_of(checks.begin(), checks.end(),
                       [](const Check &c) { return c.kind != Check::Kind::Size; });
}

// Fresh validators for one attempt. A digest check without a digest is refused like any other
// mismatch: no expected value is never a pass.
std::vector<std::unique_ptr<Validator>> validators_for(const Checks &checks) {
    const bool digest = has_digest(checks);
    std::vector<std::unique_ptr<Validator>> out;
    for (auto &c : checks) {
        if (c.kind == Check::Kind::Size)
            out.push_back(std::make_unique<SizeValidator>(c.size, digest));
        else
            out.push_back(std::make_unique<DigestValidator>(c));
    }
    return out;
}

// Where a download lands: "<name>.part" beside its final name.
struct Place {
    fs::path part;
    fs::path target;
    std::string name; // the final file name, for messages
};

util::Result<Place> place_for(const fs::path &target) {
    // Empty for a bare file name: no folder is created then, and the part lands in the current
    // directory.
    const fs::path folder = target.parent_path();
    std::error_code ec;
    if (!folder.empty())
        fs::create_directories(folder, ec);
    if (ec)
        return util::err(fmt::format("Не удалось создать папку {}: {}",
                                     util::to_utf8_lossy(folder.string()), ec.message()));
    // The part shares the target's folder so that the rename stays within one file system:
    // "mods/a.jar" is fetched as "mods/a.jar.part".
    return Place{.part = folder / (target.filename().string() + ".part"),
                 .target = target,
                 .name = util::to_utf8_lossy(target.filename().string())};
}

// Access denied may be short-lived (a virus scanner or indexer holding the target): wait and retry.
util::Status move_into_place(const Place &p) {
    for (int retry = 0;; ++retry) {
        int e = rename_file(p.part, p.target);
        if (e == 0)
            return {};
        if ((e == EACCES || e == EPERM) && retry < kRenameWaits) {
            // Waits 250, 500 ... 1750 ms, 7 s in all, before the error is answered.
            util::sleep_for(std::chrono::milliseconds(250 * (retry + 1)));
            continue;
        }
        return util::err(fmt::format("Ошибка файла {}: {}", p.name, platform::error_text(e)));
    }
}

// The address of attempt `n` (0 first): the mirror once its primary is down, and from the
// second attempt on a query no cache between us and the server has seen.
std::string attempt_address(std::string_view url, int n) {
    // Worked out anew for each attempt, so a mark_down after the previous one takes effect here.
    const std::string eff = effective_url(url);
    if (n == 0)
        return eff;
    return with_query(eff, "r=" + std::to_string(store::now_ms()));
}

std::string host_of(std::string_view address) {
    const auto parts = parse_url(address);
    return parts && !parts->host.empty() ? parts->host : std::string(address);
}

// One attempt: streams into the part file while the checks run. On success the part file holds
// the whole checked body and is closed; flushed to the disk when `flush` says so, else only
// started on its way there.
util::Status fetch_part(const Download &d, const Place &p, const std::string &address, bool flush,
                        int64_t &bytes) {
    std::optional<platform::File> file;
    std::string file_error;
    auto validators = validators_for(d.checks);
    bool refused = false;
    bool too_long = false;
    uint64_t length = 0;
    auto open_part = [&]() -> bool {
        auto f = platform::File::create(p.part);
        if (!f) {
            file_error = f.error();
            return false;
        }
        file.emplace(std::move(*f));
        return true;
    };

    Transfer t;
    t.url = address;
    t.buffer_size = kBufferSize;
    t.on_length = [&](uint64_t n) { length = n; };
    t.on_data = [&](std::string_view chunk) {
        if (static_cast<uint64_t>(bytes) + chunk.size() > d.limit) {
            too_long = true;
            return false;
        }
        if (!file && !open_part())
            return false;
        if (auto w = file->write_all(chunk); !w) {
            file_error = w.error();
            return false;
        }
        for (auto &v : validators)
            if (!v->update(chunk))
                refused = true;
        bytes += static_cast<int64_t>(chunk.size());
        if (d.progress)
            d.progress(Progress{.delta = static_cast<int64_t>(chunk.size()), .length = length});
        return !refused;
    };
    Outcome o = HttpAgent::instance().perform(t);
    if (!file_error.empty())
        return util::err(file_error);
    const std::string host = host_of(address);
    if (too_long)
        return util::err(
            fmt::format("{}: сервер {} прислал больше {} байт", p.name, host, d.limit));
    if (!o.ok && !refused) {
        if (o.body_started)
            return util::err(fmt::format("{}: {}", p.name, o.error));
        return util::err(o.error);
    }
    if (!file && !open_part())
        return util::err(file_error); // an empty body is still a file
    if (flush) {
        if (auto s = file->sync(); !s)
            return s;
    } else {
        // On its way to the disk now, while others still stream: the batch flush finds less.
        file->start_writeback();
    }
    if (auto s = file->close(); !s)
        return s;
    for (auto &v : validators)
        if (auto why = v->verdict(p.name, host, bytes))
            return util::err(d.mismatch_text.empty() ? *why : d.mismatch_text);
    return {};
}

// Feeds the file to `take` in chunks of the download buffer's size, until its end or until `take`
// answers false.
util::Status read_chunks(const fs::path &path, const std::function<bool(std::string_view)> &take) {
    auto file = platform::File::open_read(path);
    if (!file)
        return util::propagate(file);
    std::unique_ptr<char[]> buf(new char[kBufferSize]);
    for (;;) {
        auto n = file->read(buf.get(), kBufferSize);
        if (!n)
            return util::propagate(n);
        if (*n == 0 || !take(std::string_view(buf.get(), *n)))
            return {};
    }
}

// True when the file's bytes pass every check, a digest among them: a size alone never vouches
// for what a leftover holds.
bool file_passes(const fs::path &path, uint64_t size, const Checks &checks) {
    if (!has_digest(checks))
        return false;
    for (auto &c : checks)
        if (c.kind == Check::Kind::Size && size > size_bound(c.size))
            return false; // known before a byte is read
    auto validators = validators_for(checks);
    int64_t bytes = 0;
    bool passing = true;
    const util::Status read = read_chunks(path, [&](std::string_view chunk) {
        bytes += static_cast<int64_t>(chunk.size());
        for (auto &v : validators)
            passing = v->update(chunk) && passing;
        return passing;
    });
    return read && passing && std::none_of(validators.begin(), validators.end(), [&](auto &v) {
               return v->verdict("", "", bytes).has_value();
           });
}

// What an interrupted run left at the part file's name: a regular file that passes the checks is
// the finished download and is kept (its size answered); anything else is removed as itself, a
// link never followed, a FIFO never opened.
std::optional<uint64_t> judge_leftover(const Place &p, const Checks &checks) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p.part, ec);
    if (ec || st.type() == fs::file_type::not_found)
        return std::nullopt;
    if (st.type() == fs::file_type::regular) {
        const uint64_t size = fs::file_size(p.part, ec);
        if (!ec && file_passes(p.part, size, checks))
            return size;
    }
    fs::remove(p.part, ec); // one that stays makes the download fail with the system's text
    return std::nullopt;
}

// A kept leftover reaches the disk and takes its name; false leaves it to the download, which
// starts it afresh.
bool adopt(const Place &p, const Checks &checks, const OnProgress &progress) {
    const auto size = judge_leftover(p, checks);
    if (!size)
        return false;
    auto file = platform::File::open_read(p.part);
    if (!file || !file->sync() || !move_into_place(p))
        return false;
    if (progress)
        progress(Progress{.delta = static_cast<int64_t>(*size), .length = *size});
    return true;
}

// The attempts of one download. `finish` takes a checked part file to its final name (or keeps
// it for a later batch); its failure counts as the attempt's.
util::Status with_attempts(const Download &d, const Place &p, bool flush,
                           const std::function<util::Status()> &finish) {
    util::Status last;
    // At least one try, even for 0 or a negative count. The default of 5 tries waits 1 + 2 + 3 + 4
    // = 10 s in between.
    for (int n = 0; n < std::max(d.attempts, 1); ++n) {
        if (n > 0)
            util::sleep_for(std::chrono::seconds(n));
        int64_t bytes = 0;
        last = fetch_part(d, p, attempt_address(d.url, n), flush, bytes);
        if (last)
            last = finish();
        if (last)
            return last;
        mark_down(effective_url(d.url));
        std::error_code ec;
        fs::remove(p.part, ec);
        // Chunks of 65536 and 1000 bytes before a failure are undone by one delta of -66536.
        if (bytes > 0 && d.progress)
            d.progress(Progress{.delta = -bytes});
    }
    return last;
}

// Puts the pool's finished files in place while the pool runs, on a thread of its own: a batch
// closes after kBatchFiles files or kBatchTime after its first file, whichever comes first, and
// when the pool ends. A batch is flushed at once (one flush of the file system, not one per
// file), then renamed.
class Lander {
  public:
    Lander() {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            // out of threads: everything lands at the end instead
        }
    }
    Lander(const Lander &) = delete;
    Lander &operator=(const Lander &) = delete;
    ~Lander() { (void)finish(); }

    void add(const Place &p) {
        bool wake = false;
        {
            std::lock_guard lk(mu_);
            if (pending_.empty())
                opened_ = std::chrono::steady_clock::now();
            pending_.push_back(p);
            // Only what the lander waits for: a batch opened, or one full.
            wake = pending_.size() == 1 || pending_.size() == kBatchFiles;
        }
        if (wake)
            cv_.notify_one();
    }

    // The first failure to land a file so far.
    std::optional<std::string> failure() {
        std::lock_guard lk(mu_);
        return error_;
    }

    // Lands what is left and answers the first failure.
    util::Status finish() {
        {
            std::lock_guard lk(mu_);
            ending_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable())
            thread_.join();
        std::vector<Place> rest;
        {
            std::lock_guard lk(mu_);
            rest.swap(pending_);
        }
        if (!rest.empty())
            land(rest);
        if (auto e = failure())
            return util::err(*e);
        return {};
    }

  private:
    void run() {
        std::unique_lock lk(mu_);
        for (;;) {
            cv_.wait(lk, [&] { return ending_ || !pending_.empty(); });
            if (pending_.empty())
                return;
            cv_.wait_until(lk, opened_ + kBatchTime,
                           [&] { return ending_ || pending_.size() >= kBatchFiles; });
            std::vector<Place> batch;
            batch.swap(pending_);
            lk.unlock();
            land(batch);
            lk.lock();
        }
    }

    void land(const std::vector<Place> &batch) {
        std::vector<fs::path> parts;
        parts.reserve(batch.size());
        for (auto &p : batch)
            parts.push_back(p.part);
        // The data of every file of the batch reaches the disk before any final name appears.
        const util::Status flushed = platform::flush_files(parts);
        for (auto &p : batch) {
            const util::Status placed = flushed ? move_into_place(p) : flushed;
            if (placed)
                continue;
            std::error_code ec;
            fs::remove(p.part, ec);
            std::lock_guard lk(mu_);
            if (!error_)
                error_ = placed.error();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Place> pending_;
    std::chrono::steady_clock::time_point opened_;
    bool ending_ = false;
    std::optional<std::string> error_;
    std::thread thread_;
};

// The size first: a body far past its length is refused for that, not for its hash.
Checks checks_of(const std::optional<std::string> &sha1, uint64_t size) {
    Checks checks;
    if (size > 0)
        checks.push_back(Check::exact_size(size));
    if (sha1 && !sha1->empty())
        checks.push_back(Check::sha1(*sha1));
    return checks;
}

} // namespace

uint64_t size_bound(uint64_t size) {
    constexpr uint64_t kSlack = uint64_t{1} << 20;
    return size > (UINT64_MAX - kSlack) / 2 ? UINT64_MAX : 2 * size + kSlack;
}

util::Status fetch_file(const Download &d) {
    auto place = place_for(d.target);
    if (!place)
        return util::propagate(place);
    const PartClaim claim(place->part);
    if (adopt(*place, d.checks, d.progress))
        return {};
    return with_attempts(d, *place, true, [&] { return move_into_place(*place); });
}

bool adopt_part(const fs::path &target, const Checks &checks) {
    auto place = place_for(target);
    if (!place)
        return false;
    const PartClaim claim(place->part);
    return adopt(*place, checks, nullptr);
}

bool part_in_use(const fs::path &part) {
    const auto key = part_key(part);
    std::lock_guard lk(g_parts_mu);
    return key && g_parts.contains(*key);
}

util::Status download(std::string_view url, const fs::path &target,
                      const std::optional<std::string> &expected_sha1, ProgressFn progress,
                      void *ctx, uint64_t size) {
    Download d{.url = std::string(url), .target = target, .checks = checks_of(expected_sha1, size)};
    if (progress)
        d.progress = [progress, ctx](const Progress &p) { progress(ctx, p.delta); };
    return fetch_file(d);
}

util::Status download_files(const std::vector<DownloadItem> &items, size_t limit,
                            const OnProgress &progress,
                            const std::function<void(const DownloadItem &)> &finished_one) {
    std::vector<const DownloadItem *> unique;
    {
        std::unordered_set<std::string> seen;
        for (auto &item : items)
            if (seen.insert(item.dest.string()).second)
                unique.push_back(&item);
    }
    if (unique.empty())
        return {};
    // Released only once every finished file has landed, after the lander below.
    std::mutex claims_mu;
    std::vector<std::unique_ptr<PartClaim>> claims;
    Lander lander;
    std::function<util::Status(const DownloadItem *const &)> work =
        [&](const DownloadItem *const &item) -> util::Status {
        // A file that cannot land ends the pool like a failed download.
        if (auto e = lander.failure())
            return util::err(*e);
        auto place = place_for(item->dest);
        if (!place)
            return util::propagate(place);
        {
            auto claim = std::make_unique<PartClaim>(place->part);
            std::lock_guard lk(claims_mu);
            claims.push_back(std::move(claim));
        }
        Download d{.url = item->url,
                   .target = item->dest,
                   .checks = checks_of(item->sha1, item->size),
                   .progress = progress};
        auto finished = [&]() -> util::Status {
            lander.add(*place);
            if (finished_one)
                finished_one(*item);
            return {};
        };
        if (const auto kept = judge_leftover(*place, d.checks)) {
            if (progress)
                progress(Progress{.delta = static_cast<int64_t>(*kept), .length = *kept});
            return finished();
        }
        return with_attempts(d, *place, false, finished);
    };
    util::Status first = run_pool(unique, limit, work);
    util::Status landed = lander.finish();
    return first ? landed : first;
}

util::Status download_files(const std::vector<DownloadItem> &items, size_t limit,
                            FileProgress &progress) {
    util::Status s = download_files(
        items, limit, [&progress](const Progress &p) { report_file_progress(&progress, p.delta); });
    // Workers report concurrently, so their last report need not be the final count: this is.
    if (!items.empty())
        report_file_progress(&progress, 0);
    return s;
}

util::Result<std::string> sha1_file(const fs::path &path) {
    util::Digest digest(util::Digest::Kind::Sha1);
    if (auto read = read_chunks(path,
                                [&](std::string_view chunk) {
                                    digest.update(chunk);
                                    return true;
                                });
        !read)
        return util::propagate(read);
    std::string hex = util::to_hex(digest.finish());
    if (hex.empty())
        return util::err(fmt::format("Не удалось вычислить SHA-1: {}",
                                     util::to_utf8_lossy(path.filename().string())));
    return hex;
}

FileProgress make_file_progress(const std::vector<DownloadItem> &items, api::ProgressSink *sink,
                                std::string label) {
    // One item of size 0 (unknown) makes the total useless, and reports then show only the bytes
    // done. An empty list counts as known, with a total of 0.
    bool known = true;
    uint64_t total = 0;
    for (auto &item : items) {
        if (item.size == 0)
            known = false;
        total += item.size;
    }
    // Built right in the return statement, because the atomic member makes FileProgress neither
    // copyable nor movable.
    return FileProgress{
        .all_sizes_known = known, .total = total, .sink = sink, .label = std::move(label)};
}

// Counts in units of 1024 * 1024: 3670016 gives "3.5" and 12582912 gives "12".
std::string format_mb(int64_t bytes) {
    double mb = static_cast<double>(bytes) / 1048576.0;
    if (bytes < 10485760)
        return fmt::format("{:.1f}", mb);
    return fmt::format("{:.0f}", mb);
}

void report_file_progress(void *ctx, int64_t delta) {
    auto *p = static_cast<FileProgress *>(ctx);
    // fetch_add answers the old value, so adding delta gives the count as of this call even while
    // other workers add theirs. A delta of 0 just reports again.
    int64_t done = p->done.fetch_add(delta) + delta;
    if (!p->sink)
        return;
    if (p->all_sizes_known) {
        std::optional<float> fraction;
        // With a total of 0 the fraction stays unset instead of dividing by zero.
        if (p->total > 0) {
            double f = static_cast<double>(done) / static_cast<double>(p->total);
            // Capped at 1, since a file may turn out longer than its listed size.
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

// Fits ProgressFn. ctx must point to exactly this atomic type, as the cast from void * checks
// nothing; a negative delta takes a failed attempt back out.
void count_file_bytes(void *ctx, int64_t delta) {
    static_cast<std::atomic<int64_t> *>(ctx)->fetch_add(delta);
}

void set_rename_for_tests(RenameFn fn) {
    std::lock_guard lk(g_rename_mu);
    g_rename = std::move(fn);
}

} // namespace net
