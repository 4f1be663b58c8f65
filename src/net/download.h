#pragma once
// File downloads into ".part" files with SHA-1 checks, and the parallel download pool.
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

// Called with each chunk's length, and once with the negative total after a failed attempt.
using ProgressFn = void (*)(void *ctx, int64_t delta);

util::Status download(std::string_view url, const fs::path &target,
                      const std::optional<std::string> &expected_sha1, ProgressFn progress,
                      void *ctx);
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
util::Status download_worker(const DownloadItem &item, FileProgress &progress);
void report_file_progress(void *ctx, int64_t delta);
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
