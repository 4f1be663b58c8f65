// Crash safety of store::save: a saver killed at any moment leaves launcher.json whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "store/store.h"
#include "support/temp_env.h"

namespace {

using store::Json;
using testkit::read_all;
using testkit::TempEnv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Saves forever in a forked child, alternating the two documents; never returns.
[[noreturn]] void save_forever() {
    for (int n = 0;; ++n)
        store::set_settings({{"width", n % 2 == 0 ? 1 : 2}});
}

struct KillStats {
    int kills = 0;
    int inside_save = 0; // the temporary file was left behind
    int saw1 = 0, saw2 = 0;
};

// Forks savers and kills them at random moments; after every kill launcher.json must be
// exactly one of the two documents a save can write.
void kill_savers(const fs::path &data_dir, int rounds, KillStats &st) {
    const fs::path file = data_dir / "launcher.json";
    const fs::path tmp = data_dir / "launcher.json.tmp";
    // A large value so each save takes long enough to be hit in the middle.
    const std::string padding(512 << 10, 'p');

    auto t0 = Clock::now();
    store::set_settings({{"width", 1}, {"padding", padding}});
    auto save_time = Clock::now() - t0;
    const std::string doc1 = read_all(file);
    store::set_settings({{"width", 2}});
    const std::string doc2 = read_all(file);
    ASSERT_NE(doc1, doc2);
    ASSERT_EQ(Json::parse(doc1)["settings"]["width"], 1);
    ASSERT_EQ(Json::parse(doc2)["settings"]["width"], 2);

    // Kill within about three saves' time, so kills land before, inside and between saves
    // (slow builds, such as sanitizer builds, get a longer window and fewer rounds).
    auto save_us = std::chrono::duration_cast<std::chrono::microseconds>(save_time).count();
    const long window_us = std::max<long>(3 * save_us, 3000);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", kill window " + std::to_string(window_us) +
                 " us");
    std::mt19937 rng(seed);
    std::uniform_int_distribution<long> delay(0, window_us);

    const auto budget_end = Clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < rounds && Clock::now() < budget_end; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            save_forever();
        std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++st.kills;

        ASSERT_TRUE(fs::is_regular_file(file)) << "after kill " << st.kills;
        const std::string bytes = read_all(file);
        Json parsed;
        ASSERT_TRUE(util::try_parse(bytes, parsed)) << "after kill " << st.kills;
        ASSERT_TRUE(bytes == doc1 || bytes == doc2) << "after kill " << st.kills;
        (bytes == doc1 ? st.saw1 : st.saw2)++;
        if (fs::exists(tmp)) {
            ++st.inside_save;
            fs::remove(tmp);
        }
    }
    std::printf("%s: kills %d (window %ld us), inside a save %d, document 1: %d, document 2: %d\n",
                data_dir.c_str(), st.kills, window_us, st.inside_save, st.saw1, st.saw2);
}

void expect_kills_hit_everywhere(const KillStats &st, int rounds) {
    EXPECT_GE(st.kills, std::min(rounds, 20));
    // Some kills hit a save in the middle, and children completed saves of both documents.
    EXPECT_GT(st.inside_save, 0);
    EXPECT_GT(st.saw1, 0);
    EXPECT_GT(st.saw2, 0);
}

// On a disk folder: the flush to the disk makes up most of each save.
TEST(StoreCrashSafety, SaverKilledAtRandomMomentsLeavesOneWholeDocument) {
    TempEnv env;
    KillStats st;
    kill_savers(env.data_dir(), 200, st);
    expect_kills_hit_everywhere(st, 200);
}

// In memory (tmpfs): no flush time, so kills land while the bytes are being written.
TEST(StoreCrashSafety, SaverKilledWhileWritingInMemoryLeavesOneWholeDocument) {
    std::string tmpl = "/dev/shm/zelto-crash-XXXXXX";
    if (!fs::is_directory("/dev/shm") || !mkdtemp(tmpl.data()))
        GTEST_SKIP() << "no /dev/shm";
    TempEnv env;
    setenv("XDG_DATA_HOME", tmpl.c_str(), 1);
    KillStats st;
    kill_savers(fs::path(tmpl) / "Zelto Launcher", 200, st);
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    expect_kills_hit_everywhere(st, 200);
}

} // namespace
