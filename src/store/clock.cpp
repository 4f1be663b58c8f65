/*
 * Reads the wall clock in milliseconds, clamping negative readings to zero before the unsigned
 * cast.
 */
#include "platform/fs.h"
#include "store/store.h"

namespace store {

uint64_t now_ms() {
    int64_t ms = platform::wall_clock_ms();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

} // namespace store
