// Download pool against `curl --parallel`: the same files from the same local server, in one run,
// into a folder under TMPDIR (so the file system measured is TMPDIR's).
//   bench_download_pool [--small N] [--big N] [--rounds N]
// Defaults: 2,000 files of 16 KiB and 16 of 4 MiB, limit 32, five rounds whose medians are
// compared (a shared disk is noisy; each round runs the contenders back to back, both without
// a connection made before). The pool's files
// are on the disk when it returns, curl's are not: it is compared with curl alone and with curl
// followed by `sync`. Each ratio is printed on a line of its own, the one against curl alone last.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_kit.h"
#include <openssl/evp.h>

#include "net/download.h"
#include "support/fake_server.h"
#include "support/temp_env.h"
#include "util/hex.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using benchkit::Clock;
using benchkit::random_bytes;

std::string sha1_hex(const std::string &bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
    return util::to_hex(std::string_view(reinterpret_cast<char *>(md), len));
}

struct File {
    std::string path; // on the server
    std::string sha1;
    size_t size;
};

using benchkit::ms_since;
using benchkit::run;

bool check_outputs(const fs::path &dir, const std::vector<File> &files, bool full_hash) {
    for (auto &f : files) {
        fs::path p = dir / f.path.substr(1);
        std::error_code ec;
        if (fs::file_size(p, ec) != f.size || ec)
            return false;
        if (full_hash && net::sha1_file(p).value() != f.sha1)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    size_t small = 2000, big = 16, rounds = 5;
    const size_t limit = 32;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        size_t v = std::strtoull(argv[i + 1], nullptr, 10);
        if (k == "--small")
            small = v;
        else if (k == "--big")
            big = v;
        else if (k == "--rounds")
            rounds = std::max<size_t>(v, 1);
    }

    testkit::TempEnv env;
    std::vector<File> files;
    std::vector<std::string> bodies;
    size_t total = 0;
    auto add = [&](const std::string &path, size_t size, uint64_t seed) {
        bodies.push_back(random_bytes(size, seed));
        files.push_back({path, sha1_hex(bodies.back()), size});
        total += size;
    };
    for (size_t i = 0; i < small; ++i)
        add(fmt::format("/s/{:04}.bin", i), 16 * 1024, i + 1);
    for (size_t i = 0; i < big; ++i)
        add(fmt::format("/b/{:02}.bin", i), 4 * 1024 * 1024, 100000 + i);
    fmt::print("{} files, {:.1f} MiB, limit {}, into {}\n", files.size(), total / 1048576.0, limit,
               env.tmp().string());

    std::vector<double> pool_ms, curl_ms, synced_ms;
    for (size_t round = 0; round < rounds; ++round) {
        // A server of its own for each round: the pool has no connection left from the last
        // one, as curl, a new process each time, has none.
        testkit::FakeServer server;
        server.set_recording(false);
        for (size_t i = 0; i < files.size(); ++i)
            server.route(files[i].path, testkit::Reply::ok(bodies[i]));
        // Each contender starts with nothing of the others left to write.
        run({"sync"});
        // net::download_files with the SHA-1 check of every file.
        fs::path pool_dir = env.tmp() / fmt::format("pool-{}", round);
        std::vector<net::DownloadItem> items;
        for (auto &f : files)
            items.push_back({.dest = pool_dir / f.path.substr(1),
                             .relPath = f.path.substr(1),
                             .url = server.url(f.path),
                             .sha1 = f.sha1,
                             .size = f.size});
        auto progress = net::make_file_progress(items, nullptr, "bench");
        size_t connections_before = server.connections();
        auto t0 = Clock::now();
        auto s = net::download_files(items, limit, progress);
        pool_ms.push_back(ms_since(t0));
        size_t connections_after_pool = server.connections();
        if (!s.ok()) {
            fmt::print(stderr, "pool failed: {}\n", s.error());
            return 1;
        }
        if (!check_outputs(pool_dir, files, round == 0)) {
            fmt::print(stderr, "pool wrote wrong files\n");
            return 1;
        }

        // curl --parallel over the same list, then `sync`.
        fs::path curl_dir = env.tmp() / fmt::format("curl-{}", round);
        fs::create_directories(curl_dir / "s");
        fs::create_directories(curl_dir / "b");
        fs::path config = env.tmp() / fmt::format("curl-{}.conf", round);
        {
            std::ofstream out(config);
            for (auto &f : files)
                out << "url = \"" << server.url(f.path) << "\"\noutput = \""
                    << (curl_dir / f.path.substr(1)).string() << "\"\n";
        }
        run({"sync"});
        auto t1 = Clock::now();
        int rc = run({"curl", "--parallel", "--parallel-max", std::to_string(limit), "-s", "-S",
                      "--no-progress-meter", "--fail", "--noproxy", "*", "-K", config.string()});
        curl_ms.push_back(ms_since(t1));
        int sync_rc = run({"sync"});
        synced_ms.push_back(ms_since(t1));
        if (rc != 0 || sync_rc != 0 || !check_outputs(curl_dir, files, false)) {
            fmt::print(stderr, "curl failed (exit {}, sync {})\n", rc, sync_rc);
            return 1;
        }
        fmt::print("round {}: pool {:.0f} ms ({} connections), curl {:.0f} ms, curl + sync {:.0f} "
                   "ms\n",
                   round + 1, pool_ms.back(), connections_after_pool - connections_before,
                   curl_ms.back(), synced_ms.back());
        fs::remove_all(pool_dir);
        fs::remove_all(curl_dir);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double pool = median(pool_ms), curl = median(curl_ms), synced = median(synced_ms);
    const double mib = total / 1048576.0;
    fmt::print("median: pool {:.0f} ms ({:.0f} MiB/s), curl --parallel {:.0f} ms ({:.0f} MiB/s), "
               "curl --parallel + sync {:.0f} ms\n",
               pool, mib / (pool / 1000), curl, mib / (curl / 1000), synced);
    fmt::print("ratio pool/(curl+sync): {:.2f}\n", pool / synced);
    fmt::print("ratio pool/curl: {:.2f}\n", pool / curl);
    return 0;
}
