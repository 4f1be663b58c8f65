#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_env.h"

namespace {

platform::Command sh(const std::string &script) {
    return platform::Command{
        .program = "/bin/sh", .args = {"-c", script}, .cwd = {}, .hidden = true};
}

TEST(RunProcess, ExitCodesAndSignals) {
    // A script that ends by a signal is reported as -1 here, not as 128 plus the signal number.
    struct Case {
        std::string script;
        int code;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", -1}};
    for (const auto &c : cases) {
        auto r = platform::run_process(sh(c.script));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->exit_code, c.code) << c.script;
    }
}

TEST(RunProcess, ArgumentsReachTheProgramLiterally) {
    // printf repeats its format for each argument, so each one appears with a bar behind it, and
    // the empty last one as a bare bar. No shell stands between, so $(echo x) and * must arrive
    // unexpanded.
    platform::Command cmd{.program = "/usr/bin/printf",
                          .args = {"%s|", "a b", "$(echo x)", ";", "'q'", "*", ""},
                          .cwd = {},
                          .hidden = true};
    auto r = platform::run_process(cmd);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out, "a b|$(echo x)|;|'q'|*||");
}

// The child writes 10 MB to standard error before anything to standard output and then
// 10 MB to standard output: a reader that waits on one pipe only would hang here.
TEST(RunProcess, LargeOutputOnBothPipesDoesNotDeadlock) {
    const size_t size = 10 * 1024 * 1024;
    // The closing 70000 bytes are more than the 65536 a Linux pipe holds by default, so standard
    // error still needs a reader after standard output is done.
    auto r = platform::run_process(
        sh("head -c 10485760 /dev/zero | tr '\\0' e >&2; head -c 10485760 /dev/zero | tr '\\0' o; "
           "head -c 70000 /dev/zero | tr '\\0' E >&2; exit 4"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, 4);
    ASSERT_EQ(r->out.size(), size);
    ASSERT_EQ(r->err.size(), size + 70000);
    EXPECT_EQ(r->out.find_first_not_of('o'), std::string::npos);
    // The first byte that is not e must sit exactly at size, where the E part begins.
    EXPECT_EQ(r->err.find_first_not_of('e'), size);
    EXPECT_EQ(r->err.find_first_not_of('E', size), std::string::npos);
}

// Our own standard input is a pipe with a line waiting in it; the child must not see it.
TEST(RunProcess, StandardInputIsClosed) {
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "line\n", 5), 5);
    dup2(p[0], 0);
    auto start = std::chrono::steady_clock::now();
    auto r = platform::run_process(sh("if read x; then echo got:$x; else echo eof; fi"));
    auto took = std::chrono::steady_clock::now() - start;
    // Our own input is put back before the result is checked, since a failed ASSERT returns at
    // once and would leave the pipe in place for later tests.
    dup2(saved, 0);
    close(saved);
    close(p[0]);
    close(p[1]);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->out, "eof\n");
    EXPECT_LT(took, std::chrono::seconds(5));
}

// Only 0, 1 and 2 reach the child (plus the one ls opens to list the folder), even though this
// process holds a descriptor opened without O_CLOEXEC.
TEST(RunProcess, NoDescriptorLeaksIntoTheChild) {
    int inheritable = open("/dev/null", O_RDONLY);
    // If 0, 1 or 2 were free, open would return that number and the listing below would prove
    // nothing.
    ASSERT_GE(inheritable, 3);
    auto r = platform::run_process(platform::Command{
        .program = "/bin/ls", .args = {"/proc/self/fd"}, .cwd = {}, .hidden = true});
    close(inheritable);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->out, "0\n1\n2\n3\n");
}

TEST(RunProcess, RunsInTheGivenFolder) {
    testkit::TempEnv env;
    auto dir = env.tmp() / "work dir";
    std::filesystem::create_directories(dir);
    auto cmd = sh("pwd");
    cmd.cwd = dir;
    auto r = platform::run_process(cmd);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->out, dir.string() + "\n");
}

TEST(RunProcess, StartFailureIsTheSystemErrorText) {
    testkit::TempEnv env;
    // The script itself is valid, so only the missing execute permission can stop it.
    auto not_exec = env.tmp() / "script";
    testkit::write_all(not_exec, "#!/bin/sh\necho hi\n");

    auto missing = platform::run_process(platform::Command{
        .program = env.tmp() / "no-such-program", .args = {}, .cwd = {}, .hidden = true});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), std::strerror(ENOENT));

    auto denied = platform::run_process(
        platform::Command{.program = not_exec, .args = {}, .cwd = {}, .hidden = true});
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error(), std::strerror(EACCES));

    // A missing folder gives the same text as a missing program, so the text alone does not tell
    // the two apart.
    auto bad_cwd = sh("pwd");
    bad_cwd.cwd = env.tmp() / "no-such-folder";
    auto r = platform::run_process(bad_cwd);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::strerror(ENOENT));
}

} // namespace

// The allocator setting reaches this process's environment, which the web engine's processes
// inherit, and not the programs the launcher starts; the environment is as it was afterwards.
TEST(ReturnFreedMemory, SetForTheWebEngineAndLeftOutForStartedPrograms) {
    const char *before = std::getenv("GLIBC_TUNABLES");
    const std::string saved = before ? before : "";
    unsetenv("GLIBC_TUNABLES");
    platform::return_freed_memory_promptly();
    const char *set = std::getenv("GLIBC_TUNABLES");
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set, "glibc.malloc.trim_threshold=131072");
    auto r = platform::run_process(sh("printf '%s' \"${GLIBC_TUNABLES-none}\""));
    if (before)
        setenv("GLIBC_TUNABLES", saved.c_str(), 1);
    else
        unsetenv("GLIBC_TUNABLES");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->out, "none");
}
