#pragma once
// GLib reads HOME and the XDG folders once per process and keeps them, as it keeps its session
// bus connection and worker thread. A test whose library calls must see its own TempEnv (the
// trash, the desktop's default applications) or that forks a D-Bus service runs its body in a
// new process of the same test program; the body's failures fail the test.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace testkit {

namespace detail {

// Runs `body` and ends the process: 0 when nothing failed, else 1 with each failure on
// standard error, where the waiting test shows it.
[[noreturn]] inline void run_and_exit(const std::function<void()> &body) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        body();
    }
    bool failed = false;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult &r = results.GetTestPartResult(i);
        if (!r.failed())
            continue;
        failed = true;
        std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                     r.message());
    }
    std::fflush(stderr);
    std::exit(failed ? 1 : 0);
}

} // namespace detail

inline void in_fresh_process(const std::function<void()> &body) {
    // "threadsafe" starts this program again for the body; a fork ("fast") would inherit the
    // caches and the threads of the libraries.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(detail::run_and_exit(body), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace testkit
