// port:scan over Modrinth App profiles whose versions must be guessed from their mods, against
// a shell loop that runs the archive tool once per jar over the same jars.
//   bench_port_scan [--profiles N] [--jars N] [--rounds N]
// Defaults: 20 profiles of 40 jars each, 5 rounds after one warm-up round of each.
//
// The guess lists each jar once and then reads only the metadata member it holds (two tool
// runs per jar), and guesses several profiles side by side, so it should stay close to the
// loop's one run per jar.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/dispatch.h"
#include "platform/process.h"
#include "store/store.h"
#include "support/temp_env.h"
#include "support/zip_kit.h"
#include "util/json.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Stats {
    double min, median, max;
};

Stats stats(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2], ms.back()};
}

// A mod jar of one loader: its metadata member beside some classes and assets.
std::vector<testkit::ZipMember> jar_members(int i) {
    std::vector<testkit::ZipMember> m;
    switch (i % 4) {
    case 0:
        m.push_back({"META-INF/neoforge.mods.toml",
                     "[[dependencies.m]]\nmodId=\"minecraft\"\nversionRange=\"[1.21.1,)\"\n"});
        break;
    case 1:
        m.push_back({"META-INF/mods.toml",
                     "[[dependencies.m]]\nmodId=\"minecraft\"\nversionRange=\"[1.20.1,)\"\n"});
        break;
    case 2:
        m.push_back({"fabric.mod.json", R"({"depends":{"minecraft":">=1.20.1"}})"});
        break;
    default:
        m.push_back({"quilt.mod.json", R"({"quilt_loader":{}})"});
    }
    for (int c = 0; c < 30; ++c)
        m.push_back({fmt::format("com/example/mod{}/Class{}.class", i, c),
                     std::string(2000 + c * 37, static_cast<char>('a' + c % 26))});
    m.push_back({"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"});
    return m;
}

double time_ms(const std::function<void()> &work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
    int profiles = 20, jars = 40, rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--profiles")
            profiles = value;
        else if (flag == "--jars")
            jars = value;
        else if (flag == "--rounds")
            rounds = value;
    }
    testkit::TempEnv env;
    store::reset_for_tests();
    const fs::path root = env.data_home() / "ModrinthApp" / "profiles";
    const fs::path made = env.root() / "jars";
    for (int j = 0; j < jars; ++j) {
        const std::string err =
            testkit::make_zip(made / fmt::format("mod{:02}.jar", j), jar_members(j));
        if (!err.empty()) {
            std::fprintf(stderr, "jar: %s\n", err.c_str());
            return 1;
        }
    }
    for (int p = 0; p < profiles; ++p) {
        const fs::path mods = root / fmt::format("Profile {:02}", p) / "mods";
        fs::create_directories(mods);
        for (const auto &e : fs::directory_iterator(made))
            fs::copy_file(e.path(), mods / e.path().filename());
    }
    const fs::path script = env.root() / "loop.sh";
    {
        // The reference: one archive-tool run per jar, reading one member.
        std::FILE *f = std::fopen(script.c_str(), "w");
        std::fprintf(f, "for j in \"$1\"/*/mods/*.jar; do /usr/bin/bsdtar -xOf \"$j\" "
                        "fabric.mod.json >/dev/null 2>&1; done\n");
        std::fclose(f);
    }

    size_t found = 0;
    auto scan = [&] {
        auto r = api::dispatch("port:scan", util::Json());
        found = r ? r->size() : 0;
    };
    auto loop = [&] {
        (void)platform::run_process(
            {.program = "/bin/sh", .args = {script.string(), root.string()}});
    };
    scan();
    loop();
    if (found != static_cast<size_t>(profiles)) {
        std::fprintf(stderr, "port:scan found %zu profiles, expected %d\n", found, profiles);
        return 1;
    }
    std::vector<double> scans, loops;
    for (int r = 0; r < rounds; ++r) {
        scans.push_back(time_ms(scan));
        loops.push_back(time_ms(loop));
    }
    const Stats s = stats(scans), l = stats(loops);
    std::printf("port:scan, %d profiles x %d jars: min %.1f ms, median %.1f ms, max %.1f ms\n",
                profiles, jars, s.min, s.median, s.max);
    std::printf("shell loop, one tool run per jar: min %.1f ms, median %.1f ms, max %.1f ms\n",
                l.min, l.median, l.max);
    std::printf("ratio (median): %.2f x\n", s.median / l.median);
    return 0;
}
