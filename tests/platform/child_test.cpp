/*
 * Starts real Linux programs through platform::start_child and checks what comes back: output,
 * exit codes, kill results, open descriptors, folder and environment. A test builds a Command with
 * prog or sh, checks that the start succeeded and usually hands the child to run, which takes both
 * output streams, drains them and only then waits for the exit code. The programs are named by
 * absolute paths and one test looks into /proc, so the tests need a Linux system with those tools.
 */
#include "platform/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "support/temp_env.h"

namespace {

platform::Command prog(std::filesystem::path program, std::vector<std::string> args = {},
                       std::filesystem::path cwd = {}) {
    return platform::Command{.program = program, .args = args, .cwd = cwd, .hidden = true};
}

platform::Command sh(const std::string &script, std::filesystem::path cwd = {}) {
    return prog("/bin/sh", {"-c", script}, cwd);
}

// A read of 0 bytes is taken as the end of the stream, so this returns only once the writing side
// is closed.
std::string read_all(platform::ByteStream &s) {
    std::string out;
    char buf[4096];
    for (size_t n; (n = s.read(buf, sizeof buf)) > 0;)
        out.append(buf, n);
    return out;
}

struct Output {
    std::string out, err;
    int code;
};

// Both pipes drained at once, as the game's two readers do.
Output run(platform::Child &c) {
    auto out_s = c.take_stdout();
    auto err_s = c.take_stderr();
    Output o;
    // Standard error gets its own thread because a child blocked on one full pipe would never
    // finish writing to the other.
    std::thread t([&] { o.err = read_all(*err_s); });
    o.out = read_all(*out_s);
    // The thread writes o.err by reference, so it has to end before o is returned.
    t.join();
    o.code = c.wait();
    return o;
}

TEST(Child, BigOutputOnBothPipesArrivesWhole) {
    auto c = platform::start_child(
        sh("head -c 3000000 /dev/zero | tr '\\0' e >&2 & head -c 2000000 /dev/zero | tr '\\0' o; "
           "wait"));
    ASSERT_TRUE(c.ok()) << c.error();
    Output o = run(**c);
    EXPECT_EQ(o.out, std::string(2000000, 'o'));
    EXPECT_EQ(o.err, std::string(3000000, 'e'));
    EXPECT_EQ(o.code, 0);
}

TEST(Child, ExitCodesAndSignals) {
    // Death by a signal is expected as 128 plus the signal number: SIGKILL is 9 and gives 137,
    // SIGTERM is 15 and gives 143. $$ is the shell's own pid, so the shell ends itself.
    struct Case {
        std::string script;
        int code;
    } cases[] = {{"exit 0", 0},
                 {"exit 1", 1},
                 {"exit 255", 255},
                 {"kill -9 $$", 137},
                 {"kill -TERM $$", 143}};
    for (const auto &c : cases) {
        auto child = platform::start_child(sh(c.script));
        ASSERT_TRUE(child.ok()) << child.error();
        EXPECT_EQ(run(**child).code, c.code) << c.script;
        EXPECT_EQ((*child)->wait(), c.code) << "a second wait answers the same code";
    }
}

TEST(Child, KillEndsARunningProcessButNeverAReapedOne) {
    // exec puts sleep in the shell's place, so the kill hits the sleeping process itself and
    // leaves no orphan behind.
    auto c = platform::start_child(sh("exec sleep 30"));
    ASSERT_TRUE(c.ok());
    int code = -2;
    std::thread waiter([&] { code = (*c)->wait(); }); // kill races a blocked wait
    // Gives the waiter thread time to block in wait before the kill.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE((*c)->kill());
    waiter.join();
    EXPECT_EQ(code, 137);
    EXPECT_FALSE((*c)->kill());

    auto done = platform::start_child(sh("exit 4"));
    ASSERT_TRUE(done.ok());
    // Long enough for the shell to exit while nobody has collected its status yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE((*done)->kill()) << "ended but not yet reaped";
    EXPECT_EQ((*done)->wait(), 4) << "the exit code survives the refused kill";
    EXPECT_FALSE((*done)->kill());
}

TEST(Child, GetsOnlyItsPipesAndAClosedStandardInput) {
    int leaked = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    auto c = platform::start_child(prog("/bin/ls", {"/proc/self/fd"}));
    ASSERT_TRUE(c.ok());
    Output o = run(**c);
    ::close(leaked);
    EXPECT_EQ(o.out, "0\n1\n2\n3\n") << "3 is ls's own listing of the folder";

    auto in = platform::start_child(prog("/usr/bin/readlink", {"/proc/self/fd/0"}));
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(run(**in).out, "/dev/null\n");
}

TEST(Child, RunsInItsFolderWithArgumentsAndEnvironment) {
    testkit::TempEnv env;
    auto dir = env.root() / "game dir";
    std::filesystem::create_directories(dir);
    // The "sh" after the script becomes $0, so "$@" holds just the last three arguments. printf
    // repeats its format for each of them, which gives a b|$(x)|;| with nothing expanded.
    auto c = platform::start_child(
        prog("/bin/sh",
             {"-c", "pwd; printf '%s|' \"$@\"; echo; echo \"$ZELTO_T\"", "sh", "a b", "$(x)", ";"},
             dir),
        platform::ChildOptions{.env = {{"ZELTO_T", "v=1"}}});
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(run(**c).out, dir.string() + "\na b|$(x)|;|\nv=1\n");
}

TEST(Child, StartFailuresAreErrors) {
    testkit::TempEnv env;
    // A missing program or folder must show as a failed start, not as a child that ends with some
    // exit code.
    auto missing = platform::start_child(prog(env.root() / "no-java"));
    ASSERT_FALSE(missing.ok());
    EXPECT_FALSE(missing.error().empty());
    auto bad_cwd = platform::start_child(sh("exit 0", env.root() / "absent"));
    EXPECT_FALSE(bad_cwd.ok());
}

} // namespace
