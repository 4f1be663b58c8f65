#pragma once
// GLib reads HOME and the XDG folders once per process and keeps them, as it keeps its session
// bus connection and worker thread, and GTK its X display. A test whose library calls must see
// its own TempEnv (the trash, the desktop's default applications), that forks a D-Bus service
// or that opens windows on an X server of its own runs its body in a new process of the same
// test program; the body's failures fail the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace testkit {

namespace detail {

// In the fresh process each failure also goes to standard error, where the waiting test
// shows it.
class FailuresToStderr : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult &r) override {
        if (!r.failed())
            return;
        std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                     r.message());
        std::fflush(stderr);
    }
};

// Runs `body` and ends the process: 0 when the test has not failed, else 1.
[[noreturn]] inline void run_and_exit(const std::function<void()> &body) {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailuresToStderr);
    body();
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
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
