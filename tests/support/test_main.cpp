// The entry point of every test program. Before each test the launcher's process-wide caches
// and test hooks go back to how a new process finds them, so a test passes alone, in a whole
// run of its program and in any shuffled order alike.
#include <gtest/gtest.h>

#include "api_base/events.h"
#include "net/download.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "platform/protect.h"
#include "store/store.h"
#include "support/temp_env.h"
#include "update/update.h"
#include "util/clock.h"

namespace {

// What a test holds by ownership (the busy flag, the game slot) is left alone: its owner
// gives it back, and resetting it here would hide a test that leaks it.
void reset_process_state() {
    store::reset_for_tests();
    net::reload_endpoints_for_tests();
    net::reset_mirrors_for_tests();
    net::set_timeouts_for_tests(net::Timeouts{});
    net::set_rename_for_tests(nullptr);
    platform::reset_protect_for_tests();
    update::testing::reset_state();
    api::install_ui_proxy({});
    util::set_sleeper({});
}

class ResetBeforeEachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override { reset_process_state(); }
};

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Between the tests' own environments, and for a test without one, HOME, the XDG folders
    // and TMPDIR are private to this run and every real service is a closed local port.
    testkit::TempEnv outside_any_test;
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetBeforeEachTest);
    return RUN_ALL_TESTS();
}
