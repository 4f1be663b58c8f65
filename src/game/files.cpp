#include "game/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>

#include "api_base/progress.h"
#include "game/paths.h"
#include "platform/fs.h"
#include "platform/os_values.h"
#include "util/ascii.h"

namespace game {

namespace {

// Other launchers' roots that exist, in the order they are tried.
std::vector<fs::path> existing_reuse_roots() {
    std::vector<fs::path> out;
    for (auto &root : platform::other_launcher_roots()) {
        std::error_code ec;
        if (fs::is_directory(root, ec))
            out.push_back(root);
    }
    return out;
}

// Copies `candidate` to a temporary name beside `dest`, checks it and renames it into place.
// A copy that fails its check is removed: it never stays at `dest`.
bool reuse_copy(const fs::path &candidate, const net::DownloadItem &item) {
    std::error_code ec;
    fs::create_directories(item.dest.parent_path(), ec);
    if (ec)
        return false;
    const fs::path temp = item.dest.parent_path() / (item.dest.filename().string() + ".copy");
    auto discard = [&] {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    };
    // Whatever lies at the temporary name is replaced, never written through.
    if (!platform::copy_file_synced(candidate, temp))
        return discard();
    if (!file_ok(temp, item.size))
        return discard();
    if (item.sha1) {
        auto got = net::sha1_file(temp);
        if (!got || *got != *item.sha1)
            return discard();
    }
    fs::rename(temp, item.dest, ec);
    if (ec)
        return discard();
    return true;
}

bool reuse_from(const std::vector<fs::path> &roots, std::string_view root_name,
                const net::DownloadItem &item) {
    for (auto &root : roots) {
        auto candidate = path_inside(root / std::string(root_name), item.relPath);
        if (!candidate || !file_ok(*candidate, item.size))
            continue;
        if (reuse_copy(*candidate, item))
            return true;
    }
    return false;
}

// Step 1 of the fetch: the items that have an address and are not present. Thousands of asset
// objects mean thousands of metadata reads, each a path walk in the kernel: spread over a few
// scoped threads in contiguous chunks; the order of the items is kept.
std::vector<net::DownloadItem> missing_items(const std::vector<net::DownloadItem> &items) {
    constexpr size_t kChunk = 512;
    std::vector<char> wanted(items.size(), 0);
    std::vector<std::pair<size_t, size_t>> chunks;
    for (size_t begin = 0; begin < items.size(); begin += kChunk)
        chunks.emplace_back(begin, std::min(items.size(), begin + kChunk));
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::function<util::Status(const std::pair<size_t, size_t> &)> check =
        [&](const std::pair<size_t, size_t> &range) -> util::Status {
        for (size_t i = range.first; i < range.second; ++i)
            wanted[i] = !items[i].url.empty() && !file_ok(items[i].dest, items[i].size);
        return {};
    };
    // The check never fails (every item gets its mark), so the pool's status carries nothing.
    (void)net::run_pool(chunks, threads, check);
    std::vector<net::DownloadItem> out;
    for (size_t i = 0; i < items.size(); ++i)
        if (wanted[i])
            out.push_back(items[i]);
    return out;
}

} // namespace

std::optional<Json> read_json(const fs::path &path) {
    auto text = platform::read_file(path);
    if (!text)
        return std::nullopt;
    Json doc;
    if (!util::try_parse(*text, doc))
        return std::nullopt;
    return doc;
}

util::Status write_json(const fs::path &path, const Json &value) {
    std::error_code ec;
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), ec);
    if (ec)
        return util::err(ec.message());
    return platform::write_file_synced(path, util::dump_compact(value));
}

bool file_ok(const fs::path &path, uint64_t expected) {
    std::error_code ec;
    uintmax_t len = fs::file_size(path, ec);
    if (ec)
        return false;
    return expected == 0 ? len != 0 : len == expected;
}

uint64_t size_field(const Json &object, std::string_view key) {
    const Json &v = util::member(object, key);
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0)
        return static_cast<uint64_t>(v.get<int64_t>());
    return 0;
}

std::optional<std::string> sha1_field(const Json &object, std::string_view key) {
    const Json &v = util::member(object, key);
    if (!v.is_string())
        return std::nullopt;
    std::string text = v.get<std::string>();
    if (!is_sha1_hex(text))
        return std::nullopt;
    return util::ascii_lower(text);
}

void report(api::ProgressSink *sink, const std::string &text) {
    if (sink)
        sink->report("game", text);
}

void ignore_progress(void *, int64_t) {}

util::Status fetch_files(const std::vector<net::DownloadItem> &items, std::string_view root_name,
                         const std::string &label, api::ProgressSink *sink) {
    std::vector<net::DownloadItem> missing = missing_items(items);
    if (missing.empty())
        return {};

    report(sink, fmt::format("{}: ищем на компьютере…", label));
    const auto roots = existing_reuse_roots();
    std::vector<net::DownloadItem> downloads;
    for (auto &item : missing)
        if (roots.empty() || !reuse_from(roots, root_name, item))
            downloads.push_back(std::move(item));
    if (downloads.empty())
        return {};

    net::FileProgress progress = net::make_file_progress(downloads, sink, label);
    return net::download_files(downloads, kFileWorkers, progress);
}

} // namespace game
