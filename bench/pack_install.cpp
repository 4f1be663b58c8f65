// Installing a pack and checking it, against the tools a player would use by hand, in one run on
// the same local server and disk (TMPDIR's file system):
//   install::install_pack of N files (mods and configs, 4 KiB to 8 MiB)
//     vs `curl --parallel --parallel-max 6` writing the same files, then `sync -f` on the folder;
//   install::count_missing_files of the installed pack (what packs:check runs)
//     vs `sha1sum` over the same files.
//   bench_pack_install [--files N] [--rounds N]
// Each contender's min, median and max over the rounds are printed, then the two median ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_kit.h"

#include "api_base/progress.h"
#include "install/install.h"
#include "store/store.h"
#include "support/fake_server.h"
#include "support/temp_env.h"
#include "util/digest.h"
#include "util/hex.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using benchkit::Clock;
using benchkit::random_bytes;

std::string sha1_hex(std::string_view bytes) {
    util::Digest d(util::Digest::Kind::Sha1);
    d.update(bytes);
    return util::to_hex(d.finish());
}

using benchkit::ms_since;

struct Stats {
    std::vector<double> ms;
    double median() const {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::string line() const {
        return fmt::format("min {:.0f} ms, median {:.0f} ms, max {:.0f} ms",
                           *std::min_element(ms.begin(), ms.end()), median(),
                           *std::max_element(ms.begin(), ms.end()));
    }
};

} // namespace

int main(int argc, char **argv) {
    size_t count = 400, rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const size_t v = std::strtoull(argv[i + 1], nullptr, 10);
        if (k == "--files")
            count = std::max<size_t>(v, 1);
        else if (k == "--rounds")
            rounds = std::max<size_t>(v, 1);
    }

    testkit::TempEnv env;
    const fs::path game = env.tmp() / "game";
    // The player's own Java: the install's last step asks no runtime service.
    store::set_settings(util::Json{{"gameDir", game.string()}, {"javaPath", "/usr/bin/java"}});

    // Sizes spread evenly on a log scale from 4 KiB to 8 MiB; every fourth file a config.
    std::vector<sources::FileEntry> files;
    std::vector<std::string> bodies;
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        const double t = count > 1 ? static_cast<double>(i) / static_cast<double>(count - 1) : 0;
        const size_t size = static_cast<size_t>(4096.0 * std::pow(2048.0, t));
        const std::string path =
            i % 4 == 3 ? fmt::format("config/c{:03}.toml", i) : fmt::format("mods/m{:03}.jar", i);
        bodies.push_back(random_bytes(size, i + 1));
        files.push_back({.path = path, .sha1 = sha1_hex(bodies.back()), .size = size});
        total += size;
    }
    fmt::print("{} files, {:.1f} MiB, into {}\n", files.size(), total / 1048576.0,
               env.tmp().string());

    Stats install, curl, curl_alone, check, sha1sum;
    for (size_t round = 0; round < rounds; ++round) {
        // A server of its own each round: neither contender has a connection left over.
        testkit::FakeServer server;
        server.set_recording(false);
        for (size_t i = 0; i < files.size(); ++i) {
            server.route("/" + files[i].path, testkit::Reply::ok(bodies[i]));
            files[i].url = server.url("/" + files[i].path);
        }
        const std::string id = fmt::format("bench-{}", round);
        benchkit::run({"sync"}, true);
        api::ProgressSink sink;
        const auto t0 = Clock::now();
        auto java = install::install_pack(
            id, sources::ContentManifest{.version = "1", .files = files}, sink);
        install.ms.push_back(ms_since(t0));
        if (!java) {
            fmt::print(stderr, "install failed: {}\n", java.error());
            return 1;
        }

        const fs::path curl_dir = env.tmp() / fmt::format("curl-{}", round);
        const fs::path config = env.tmp() / fmt::format("curl-{}.conf", round);
        {
            std::ofstream out(config);
            for (auto &f : files)
                out << "url = \"" << *f.url << "\"\noutput = \"" << (curl_dir / f.path).string()
                    << "\"\n";
        }
        benchkit::run({"sync"}, true);
        const auto t1 = Clock::now();
        const int rc = benchkit::run({"curl", "--parallel", "--parallel-max", "6", "--create-dirs",
                                      "-s", "--no-progress-meter", "-S", "--fail", "--noproxy", "*",
                                      "-K", config.string()},
                                     true);
        curl_alone.ms.push_back(ms_since(t1));
        const int synced = benchkit::run({"sync", "-f", curl_dir.string()}, true);
        curl.ms.push_back(ms_since(t1));
        if (rc != 0 || synced != 0) {
            fmt::print(stderr, "curl failed (exit {}, sync {})\n", rc, synced);
            return 1;
        }

        // Both read the installed files, which the page cache now holds for both alike.
        const auto t2 = Clock::now();
        auto missing = install::count_missing_files(id, files);
        check.ms.push_back(ms_since(t2));
        if (!missing || missing->count != 0) {
            fmt::print(stderr, "check failed: {}\n",
                       missing ? fmt::format("{} files missing", missing->count) : missing.error());
            return 1;
        }
        std::vector<std::string> args = {"sha1sum"};
        for (auto &f : files)
            args.push_back((game / id / f.path).string());
        const auto t3 = Clock::now();
        const int hashed = benchkit::run(args, true);
        sha1sum.ms.push_back(ms_since(t3));
        if (hashed != 0) {
            fmt::print(stderr, "sha1sum failed (exit {})\n", hashed);
            return 1;
        }
        fmt::print("round {}: install {:.0f} ms, curl + sync {:.0f} ms, check {:.0f} ms, sha1sum "
                   "{:.0f} ms\n",
                   round + 1, install.ms.back(), curl.ms.back(), check.ms.back(),
                   sha1sum.ms.back());
        fs::remove_all(game / id);
        fs::remove_all(curl_dir);
    }
    fmt::print("install:        {}\n", install.line());
    fmt::print("curl + sync -f: {}\n", curl.line());
    fmt::print("curl alone:     {}\n", curl_alone.line());
    fmt::print("check:          {}\n", check.line());
    fmt::print("sha1sum:        {}\n", sha1sum.line());
    fmt::print("ratio install/(curl+sync): {:.2f}\n", install.median() / curl.median());
    fmt::print("ratio install/curl alone: {:.2f}\n", install.median() / curl_alone.median());
    fmt::print("ratio check/sha1sum: {:.2f}\n", check.median() / sha1sum.median());
    return 0;
}
