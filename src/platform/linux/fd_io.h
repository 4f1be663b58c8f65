#pragma once
// Whole reads and writes on an open descriptor, retried across signals.
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <unistd.h>

namespace platform {

// Appends the rest of the file to `out`; 0, an errno value, or EFBIG once `out` would pass
// `max_bytes`.
inline int read_all_fd(int fd, std::string &out, size_t max_bytes = std::string::npos) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        if (out.size() + static_cast<size_t>(n) > max_bytes)
            return EFBIG;
        out.append(buf, static_cast<size_t>(n));
    }
}

// 0 or an errno value.
inline int write_all_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

} // namespace platform
