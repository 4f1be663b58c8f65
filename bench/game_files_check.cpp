// The "present" check of a second launch against `find -printf '%s'` over the same
// files, in one run.
//   bench_game_files_check [--objects N] [--libraries N] [--rounds N]
// Defaults: 4,000 asset objects and 100 libraries of an installed version, 15 rounds; the
// median of the rounds is printed, after one warm-up round of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "game/assets.h"
#include "game/files.h"
#include "game/launch.h"
#include "game/libraries.h"
#include "net/endpoints.h"
#include "store/store.h"
#include "support/fake_server.h"
#include "support/java_kit.h"
#include "support/temp_env.h"
#include "util/hex.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = util::Json;

// Digests in one call and hex-encodes the first `len` bytes, the length OpenSSL reports, not the
// whole buffer: SHA-1 fills 20 bytes, which makes 40 hex digits.
std::string sha1_hex(const std::string &bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
    return util::to_hex(std::string_view(reinterpret_cast<char *>(md), len));
}

void write_file(const fs::path &p, const std::string &bytes) {
    fs::create_directories(p.parent_path());
    testkit::write_all(p, bytes);
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: 4 samples give v[2]. The input must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F> double time_ms(F &&f) {
    auto t = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// An installed version below `root`: description, client jar, libraries, index and objects,
// every file present with its size. Answers the number of files written.
size_t install_version(const fs::path &root, size_t objects, size_t libraries) {
    const std::string mc = "1.20.1";
    Json v = {{"id", mc},
              {"mainClass", "net.minecraft.client.main.Main"},
              {"arguments",
               {{"game", Json::array({"--version", "${version_name}"})},
                {"jvm", Json::array({"-cp", "${classpath}"})}}},
              {"libraries", Json::array()}};
    const std::string client = std::string(4096, 'c');
    v["downloads"]["client"] = {{"url", "https://piston-data.mojang.com/v1/objects/x/client.jar"},
                                {"sha1", sha1_hex(client)},
                                {"size", client.size()}};
    write_file(root / "versions" / mc / (mc + ".jar"), client);
    // Starts at 2 for the client jar and the asset index. The version description written at the
    // end is not in the count.
    size_t files = 2;
    for (size_t i = 0; i < libraries; ++i) {
        // The path must follow from the library's name: for i = 3 it is
        // org/bench/lib3/1.3/lib3-1.3.jar, matching org.bench:lib3:1.3.
        const std::string path = fmt::format("org/bench/lib{}/1.{}/lib{}-1.{}.jar", i, i, i, i);
        const std::string bytes = fmt::format("library {} {}", i, std::string(i % 512, 'l'));
        v["libraries"].push_back({{"name", fmt::format("org.bench:lib{}:1.{}", i, i)},
                                  {"downloads",
                                   {{"artifact",
                                     {{"path", path},
                                      {"url", "https://libraries.minecraft.net/" + path},
                                      {"sha1", sha1_hex(bytes)},
                                      {"size", bytes.size()}}}}}});
        write_file(root / "libraries" / path, bytes);
        ++files;
    }
    Json index = {{"objects", Json::object()}};
    for (size_t i = 0; i < objects; ++i) {
        // The number keeps every body, and so every hash, distinct even when the padding wraps:
        // object 2048 has no padding, like object 0, yet still gets a file of its own. Without it
        // objects would share files and the count would be too high.
        const std::string bytes = fmt::format("asset {} {}", i, std::string(i % 2048, 'a'));
        const std::string hash = sha1_hex(bytes);
        index["objects"][fmt::format("minecraft/sounds/s{}.ogg", i)] = {{"hash", hash},
                                                                        {"size", bytes.size()}};
        write_file(root / "assets" / "objects" / hash.substr(0, 2) / hash, bytes);
        ++files;
    }
    // Dumped once, after the last object is added, so that the SHA-1 and size recorded in the
    // description are those of the exact bytes written to 5.json.
    const std::string index_text = util::dump_compact(index);
    v["assetIndex"] = {{"id", "5"},
                       {"url", "https://piston-meta.mojang.com/v1/packages/x/5.json"},
                       {"sha1", sha1_hex(index_text)},
                       {"size", index_text.size()}};
    write_file(root / "assets" / "indexes" / "5.json", index_text);
    write_file(root / "versions" / mc / (mc + ".json"), util::dump_compact(v));
    return files;
}

// The first match wins. A name in last place has no value and is ignored, and a value that is not
// a number reads as 0.
size_t arg(int argc, char **argv, const char *name, size_t fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name)
            return static_cast<size_t>(std::strtoull(argv[i + 1], nullptr, 10));
    return fallback;
}

} // namespace

int main(int argc, char **argv) {
    const size_t objects = arg(argc, argv, "--objects", 4000);
    const size_t libraries = arg(argc, argv, "--libraries", 100);
    // At least one round, so that the medians have a sample to pick from.
    const size_t rounds = std::max<size_t>(arg(argc, argv, "--rounds", 15), 1);

    testkit::TempEnv env;
    // Every host points at a closed port: a check that made a request would fail loudly.
    testkit::write_endpoints(env.root(), {{"https://", "http://127.0.0.1:9/"}});
    net::reload_endpoints_for_tests();
    store::reset_for_tests();
    // The launch request below names no folder, so the files have to lie where prepare_launch
    // looks by itself.
    const fs::path root = env.data_dir() / "instances" / ".minecraft";
    const size_t files = install_version(root, objects, libraries);

    sources::ContentManifest manifest;
    manifest.minecraft = "1.20.1";
    const game::LaunchRequest req{.packId = "bench",
                                  .manifest = manifest,
                                  .session = {},
                                  .javaPath = "/usr/bin/java",
                                  .server = std::nullopt,
                                  .progress = nullptr};

    // The whole second-launch preparation, and its "present" check alone (items built once).
    std::vector<double> prepare, check, find;
    const game::GameDirs dirs{.root = root};
    // Both paths repeat names fixed in install_version, the index id 5 and version 1.20.1; change
    // them together.
    auto index = game::read_json(root / "assets/indexes/5.json");
    auto vanilla = game::read_json(root / "versions/1.20.1/1.20.1.json");
    auto lib_items = game::library_files(game::collect_libraries(*vanilla), dirs.libraries());
    auto asset_items = game::asset_items(dirs, *index);
    bool ok = true;
    std::string out;
    // Printing the size makes find stat every file, and one line per file lets the files be
    // counted from the output.
    const std::vector<std::string> find_args = {root.string(), "-type", "f", "-printf", "%s\n"};
    auto find_path = fs::path("/usr/bin/find");

    // Runs rounds + 1 times, as round 0 is dropped: 15 rounds make 16 passes and 15 samples. The
    // three measurements alternate within a round, so slow spells of the machine tend to hit them
    // alike.
    for (size_t r = 0; r <= rounds; ++r) {
        double p = time_ms([&] {
            auto plan = game::prepare_launch(req);
            if (!plan) {
                std::fprintf(stderr, "prepare failed: %s\n", plan.error().c_str());
                ok = false;
            }
        });
        double c = time_ms([&] {
            // The call stands before `&& ok` so that it still runs after an earlier failure; the
            // other way round it would be skipped and the time would mean nothing.
            ok = game::fetch_files(*lib_items, "libraries", "L", nullptr).ok() && ok;
            ok = game::fetch_files(asset_items, "assets", "A", nullptr).ok() && ok;
        });
        // The time includes starting the find process.
        double f =
            time_ms([&] { ok = testkit::run_program(find_path, find_args, &out) == 0 && ok; });
        if (r == 0)
            continue; // warm-up: caches filled for both sides
        prepare.push_back(p);
        check.push_back(c);
        find.push_back(f);
    }
    const size_t found = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
    // A failure in any round, the warm-up included, ends here without figures. More files than
    // counted is fine: with the defaults `files` is 2 + 100 + 4000 = 4102, while find also sees
    // the version description.
    if (!ok || found < files) {
        std::fprintf(stderr, "benchmark run failed (find saw %zu of %zu files)\n", found, files);
        return 1;
    }

    // Each median is taken on its own, so the three may come from different rounds.
    const double mp = median(prepare), mc = median(check), mf = median(find);
    std::printf("files: %zu (%zu asset objects, %zu libraries, client jar, index), %zu rounds\n",
                files, objects, libraries, rounds);
    std::printf("second-launch preparation (game::prepare_launch): %8.2f ms\n", mp);
    std::printf("  of which the present check (fetch_files):      %8.2f ms\n", mc);
    std::printf("find -type f -printf '%%s' over the same files:   %8.2f ms\n", mf);
    // Below 1 means faster than find: 10 ms against 20 ms prints 0.50.
    std::printf("ratio preparation / find: %.2f\n", mp / mf);
    std::printf("ratio present check / find: %.2f\n", mc / mf);
    return 0;
}
