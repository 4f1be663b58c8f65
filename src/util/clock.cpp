/*
 * Sends a wait to the replacement function if one is set, else to the real thread sleep.
 */
#include "util/clock.h"

#include <mutex>
#include <thread>

namespace util {

namespace {
std::mutex g_mu;
Sleeper g_sleeper;
} // namespace

void sleep_for(std::chrono::milliseconds d) {
    // Copied under the lock and called outside it, so a long wait blocks no other caller.
    Sleeper s;
    {
        std::lock_guard lk(g_mu);
        s = g_sleeper;
    }
    if (s)
        s(d);
    else
        std::this_thread::sleep_for(d);
}

void set_sleeper(Sleeper s) {
    std::lock_guard lk(g_mu);
    g_sleeper = std::move(s);
}

} // namespace util
