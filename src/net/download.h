#pragma once
// The one download road: a file streams into "<name>.part" while its checks run, reaches the
// disk, and only then takes its final name. The pool downloads many files on it and puts them in
// place in batches while it runs, each batch flushed at once.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace api {
class ProgressSink;
} // namespace api

namespace net {

namespace fs = std::filesystem;

// One game file for the pool.
struct DownloadItem {
    fs::path dest;
    std::string relPath;
    std::string url;
    std::optional<std::string> sha1;
    uint64_t size = 0;
};

// One check of a download's bytes, fed while they stream. A download passes when all of its
// checks pass; with none, any complete answer does. An empty digest passes nothing. A size
// alone must match exactly; beside a digest it only bounds the body (size_bound) and the digest
// decides.
struct Check {
    enum class Kind { Sha1, Sha256, Sha512, Size };
    Kind kind = Kind::Size;
    std::string digest;  // expected digest: hex in either case, or standard Base64
    bool base64 = false; // `digest` is Base64
    uint64_t size = 0;   // declared length (Kind::Size)

    static Check sha1(std::string hex) { return {.kind = Kind::Sha1, .digest = std::move(hex)}; }
    static Check sha256(std::string hex) {
        return {.kind = Kind::Sha256, .digest = std::move(hex)};
    }
    static Check sha512(std::string hex) {
        return {.kind = Kind::Sha512, .digest = std::move(hex)};
    }
    static Check sha512_base64(std::string text) {
        return {.kind = Kind::Sha512, .digest = std::move(text), .base64 = true};
    }
    static Check exact_size(uint64_t n) { return {.kind = Kind::Size, .size = n}; }
};
using Checks = std::vector<Check>;

// A body of unknown size stops here: no game, pack or runtime file comes near it.
inline constexpr uint64_t kFileLimit = uint64_t{4} << 30;
// How far a body may run when a digest decides and `size` was declared: twice it and 1 MiB.
uint64_t size_bound(uint64_t size);

// What the progress callback hears: each chunk's length as it lands, and once after a failed
// attempt the negative sum of that attempt's chunks; `length` is the answer's announced length
// (0 when unknown).
struct Progress {
    int64_t delta = 0;
    uint64_t length = 0;
};
using OnProgress = std::function<void(const Progress &)>;

struct Download {
    std::string url;
    fs::path target;
    Checks checks;
    OnProgress progress = nullptr;
    // Each further attempt waits 1 s, 2 s ... first, asks with a cache-busting query and, after
    // a failure at a primary prefix, goes to its mirror.
    int attempts = 5;
    // Said instead of a check's own message when the bytes fail a check; "" keeps that one.
    std::string mismatch_text;
    // A longer body ends the attempt (a size check stops it sooner: at that size, or at its bound
    // beside a digest).
    uint64_t limit = kFileLimit;
};

// Downloads one file; its data is flushed to the disk before it takes its final name. A
// "<name>.part" left by an interrupted run is taken without a request when it passes the checks
// (a digest among them); anything else there is removed as itself, never written through.
util::Status fetch_file(const Download &d);
// Only that leftover step of fetch_file: true when the part file passed and took the name.
bool adopt_part(const fs::path &target, const Checks &checks);
// True while a download of this process owns the part file `part` (from its start until its file
// took its name or was given up), under any name a player's link gives its folder. Any other
// part file is a leftover of a run that was killed.
bool part_in_use(const fs::path &part);

// Called with each chunk's length, and once with the negative total after a failed attempt.
using ProgressFn = void (*)(void *ctx, int64_t delta);

// fetch_file with at most a SHA-1 check (none when absent or empty), the size when known (not 0)
// and a plain progress function.
util::Status download(std::string_view url, const fs::path &target,
                      const std::optional<std::string> &expected_sha1, ProgressFn progress,
                      void *ctx, uint64_t size = 0);
util::Result<std::string> sha1_file(const fs::path &path);

// Runs `work` for every item on at most `limit` workers; answers the first failure.
template <typename T>
util::Status run_pool(const std::vector<T> &items, size_t limit,
                      const std::function<util::Status(const T &)> &work);

// Progress context of the game-file pool, shared by its workers.
struct FileProgress {
    std::atomic<int64_t> done{0};
    bool all_sizes_known = true;
    uint64_t total = 0;
    api::ProgressSink *sink = nullptr;
    std::string label;
};
FileProgress make_file_progress(const std::vector<DownloadItem> &items, api::ProgressSink *sink,
                                std::string label);
void report_file_progress(void *ctx, int64_t delta);

// Downloads the items (those with the same `dest` once) on at most `limit` workers, each item
// checked by its SHA-1 when it has a non-empty one and by its size when not 0 (as Check says);
// a part file left over that passes both is taken as it is. Finished files land in batches while
// the pool runs: a batch closes after a few hundred files or half a second, and at the end; its
// files are flushed to the disk together before any of them takes its final name. After the first
// failure no new item starts; the files that did finish are still flushed and put in place, and the
// first failure is answered. `progress` is called from the workers. `finished` hears each item
// whose bytes are complete and checked (before its batch lands).
util::Status download_files(const std::vector<DownloadItem> &items, size_t limit,
                            const OnProgress &progress,
                            const std::function<void(const DownloadItem &)> &finished = {});
// The same, reporting into the game-file progress.
util::Status download_files(const std::vector<DownloadItem> &items, size_t limit,
                            FileProgress &progress);
// Pack-file pool: only adds to the shared counter (a std::atomic<int64_t>).
void count_file_bytes(void *ctx, int64_t delta);

// "3.5" below 10 MiB, "12" from 10 MiB on.
std::string format_mb(int64_t bytes);

// Tests only: replaces the rename of a finished ".part" file; answers 0 or an errno value.
// An empty function restores the real rename.
using RenameFn = std::function<int(const fs::path &from, const fs::path &to)>;
void set_rename_for_tests(RenameFn fn);

} // namespace net

#include "net/pool_impl.h"
