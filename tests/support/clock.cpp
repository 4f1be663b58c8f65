/*
 * Hooks util's sleeper with a lambda that logs requested waits under a mutex and naps briefly; it
 * captures `this`, so the destructor swaps it out.
 */
#include "support/clock.h"

#include <thread>

namespace testkit {

FastSleeper::FastSleeper() {
    util::set_sleeper([this](std::chrono::milliseconds d) {
        {
            std::lock_guard lk(mu_);
            waits_.push_back(d);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
}

FastSleeper::~FastSleeper() {
    util::set_sleeper({});
}

std::vector<std::chrono::milliseconds> FastSleeper::waits() const {
    std::lock_guard lk(mu_);
    return waits_;
}

} // namespace testkit
