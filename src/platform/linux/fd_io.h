#pragma once
// Whole reads and writes on an open descriptor, retried across signals.
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>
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

// The shared parts of the game folder (versions, libraries, assets, .java, .cache) hold files
// others may have planted, so plain paths there are opened by these two, never by a bare open.

// An error number of its own for "there is something, but not a regular file".
inline constexpr int kNotRegularFile = -1;

// A new regular file at `path` for writing: whatever lies at the name that is not a folder (a
// link, a FIFO, a device, a file, another name of a file) is removed as itself first, so
// nothing is ever opened or written through. The descriptor, or -1 with errno.
int create_replacing(const char *path, mode_t mode);
// `path` opened for reading only when it is a regular file (links followed): a FIFO or a device
// is never waited on. The descriptor, or -1 with errno (kNotRegularFile for other kinds).
int open_regular(const char *path);
// The system's text for an errno value, or for kNotRegularFile.
std::string open_error_text(int err);

} // namespace platform
