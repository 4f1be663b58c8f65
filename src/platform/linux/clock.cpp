#include <cstring>
#include <ctime>

#include "platform/fs.h"

namespace platform {

int64_t wall_clock_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Floor division keeps times before 1970 negative.
    int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    return ms;
}

std::string error_text(int err) {
    char buf[256];
    // GNU strerror_r returns the message pointer (maybe not buf).
    const char *msg = strerror_r(err, buf, sizeof buf);
    return msg ? std::string(msg) : std::string("error ") + std::to_string(err);
}

} // namespace platform
