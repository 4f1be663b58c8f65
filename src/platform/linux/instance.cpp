#include "platform/instance.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/fs.h"

namespace platform {

namespace {

// Only a FIFO of our own user counts: anything else in its place (a symlink, a file, another
// user's FIFO) is never opened, so no other user can signal us or make us read their data.
bool is_own_fifo(const struct stat &st) {
    return S_ISFIFO(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

util::Status check_own_fifo_path(const fs::path &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return util::err(error_text(errno));
    if (!is_own_fifo(st)) {
        errno = EPERM;
        return util::err(error_text(EPERM));
    }
    return {};
}

// Opens the checked path without following a symlink and checks what was really opened.
int open_own_fifo(const fs::path &path, int flags) {
    if (!check_own_fifo_path(path))
        return -1;
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !is_own_fifo(st)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

} // namespace

InstanceLock InstanceLock::acquire(const fs::path &dir) {
    const fs::path path = dir / kInstanceLockFile;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return InstanceLock(-1, InstanceRole::Unprotected);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return InstanceLock(fd, InstanceRole::First);
    const int err = errno;
    ::close(fd);
    return InstanceLock(-1, err == EWOULDBLOCK ? InstanceRole::AlreadyRunning
                                               : InstanceRole::Unprotected);
}

InstanceLock::InstanceLock(InstanceLock &&other) noexcept : fd_(other.fd_), role_(other.role_) {
    other.fd_ = -1;
}

InstanceLock &InstanceLock::operator=(InstanceLock &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        role_ = other.role_;
        other.fd_ = -1;
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

util::Result<ActivationEvent> ActivationEvent::create(const fs::path &dir) {
    const fs::path path = dir / kActivationFifo;
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST)
        return util::err(
            fmt::format("Не удалось создать {}: {}", path.string(), error_text(errno)));
    if (!check_own_fifo_path(path)) {
        // We hold the instance lock in our own 0700 folder: whatever sits there is stale.
        ::unlink(path.c_str());
        if (mkfifo(path.c_str(), 0600) != 0)
            return util::err(
                fmt::format("Не удалось создать {}: {}", path.string(), error_text(errno)));
    }
    // Read-write, so the FIFO always has a writer and never reports end of file.
    const int fd = open_own_fifo(path, O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return util::err(
            fmt::format("Не удалось открыть {}: {}", path.string(), error_text(errno)));
    return ActivationEvent(fd);
}

ActivationEvent::ActivationEvent(ActivationEvent &&other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

ActivationEvent &ActivationEvent::operator=(ActivationEvent &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

ActivationEvent::~ActivationEvent() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool ActivationEvent::wait() {
    if (fd_ < 0)
        return false;
    for (;;) {
        pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
        const int n = ::poll(&p, 1, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (p.revents & (POLLERR | POLLNVAL))
            return false;
        if (!(p.revents & POLLIN))
            continue;
        // Auto-reset: every signal pending now is consumed by this one wake-up.
        bool got = false;
        char buf[256];
        for (;;) {
            const ssize_t r = ::read(fd_, buf, sizeof buf);
            if (r > 0) {
                got = true;
                continue;
            }
            if (r < 0 && errno == EINTR)
                continue;
            break;
        }
        if (got)
            return true;
    }
}

util::Status signal_activation(const fs::path &dir) {
    const fs::path path = dir / kActivationFifo;
    // Non-blocking: with no reader the open fails at once instead of waiting for one.
    const int fd = open_own_fifo(path, O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return util::err(error_text(errno));
    const char one = 1;
    ssize_t w;
    do {
        w = ::write(fd, &one, 1);
    } while (w < 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    // A full FIFO already holds pending signals, which is as good as ours.
    if (w < 0 && err != EAGAIN)
        return util::err(error_text(err));
    return {};
}

} // namespace platform
