// clock.cpp: store::now_ms.
#include <gtest/gtest.h>

#include <chrono>

#include "store/store.h"

namespace {

uint64_t system_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

TEST(StoreClock, NowMsIsTheWallClockInMilliseconds) {
    uint64_t before = system_ms();
    uint64_t now = store::now_ms();
    uint64_t after = system_ms();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    // Later than 2024-01-01 and in milliseconds, not seconds or microseconds.
    EXPECT_GT(now, 1704067200000ull);
    EXPECT_LT(now, 4102444800000ull);
}

} // namespace
