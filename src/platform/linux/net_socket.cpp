// TCP over POSIX sockets: non-blocking, close-on-exec, every wait bounded by poll.
#include "platform/net_socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/fs.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll reads a negative timeout as "wait without end". Fractions are cut off,
// so 0.9 ms left becomes 0 and poll only checks the socket and returns.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` until the deadline, across interruptions by signals. True when ready.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The time left is worked out again on each round, so signals cannot stretch the wait: 500
        // ms interrupted after 200 polls again for about 300.
        pollfd p{.fd = fd, .events = events, .revents = 0};
        int n = ::poll(&p, 1, remaining_ms(deadline));
        // poll also reports errors and hang-ups that were not asked for, so "ready" may mean a
        // broken socket; the caller's next socket call finds that out.
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

} // namespace

std::optional<TcpAddress> resolve_tcp(const std::string &host, uint16_t port) {
    // A NUL inside the name would make the lookup see a different, shorter name.
    if (host.empty() || host.find('\0') != std::string::npos)
        return std::nullopt;
    addrinfo hints{};
    // Both IPv4 and IPv6 answers are accepted. The port is passed as decimal text, and
    // AI_NUMERICSERV keeps it from being looked up as a service name.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        return std::nullopt;
    // The raw sockaddr bytes are copied because the list is freed next. Only the first answer is
    // kept, so a caller has no second address to try.
    TcpAddress first{std::string(reinterpret_cast<const char *>(found->ai_addr),
                                 static_cast<size_t>(found->ai_addrlen))};
    ::freeaddrinfo(found);
    return first;
}

util::Result<TcpStream> TcpStream::connect(const TcpAddress &address,
                                           std::chrono::milliseconds timeout) {
    sockaddr_storage sa{};
    // The size check must come before the memcpy, which would otherwise write past `sa`. The copy
    // also gives the bytes the alignment that reading ss_family needs.
    if (address.bytes.empty() || address.bytes.size() > sizeof(sa))
        return util::err(error_text(EINVAL));
    std::memcpy(&sa, address.bytes.data(), address.bytes.size());
    int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return util::err(error_text(errno));
    // From here `stream` owns the descriptor, so each early return closes it; the error text is
    // built from errno before that close runs.
    TcpStream stream(fd);
    auto *addr = reinterpret_cast<const sockaddr *>(&sa);
    const auto len = static_cast<socklen_t>(address.bytes.size());
    if (::connect(fd, addr, len) == 0)
        return stream;
    // An interrupted connect carries on in the background just like EINPROGRESS, so both are
    // waited for and connect is not called again.
    if (errno != EINPROGRESS && errno != EINTR)
        return util::err(error_text(errno));
    if (!wait_for(fd, POLLOUT, timeout))
        return util::err(error_text(ETIMEDOUT));
    // Writable only means the attempt has ended. SO_ERROR tells how: a refused connection shows up
    // here as ECONNREFUSED, a successful one as 0.
    int so_error = 0;
    socklen_t so_len = sizeof(so_error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &so_len) != 0)
        so_error = errno;
    if (so_error != 0)
        return util::err(error_text(so_error));
    return stream;
}

TcpStream::TcpStream(TcpStream &&other) noexcept : fd_(other.fd_) {
    // -1 marks the source as empty, so its destructor does not close the descriptor that now
    // belongs to this object.
    other.fd_ = -1;
}

TcpStream &TcpStream::operator=(TcpStream &&other) noexcept {
    // Without this test a self-move would close the descriptor and then lose it.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

TcpStream::~TcpStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

// The timeout covers each wait for buffer space, not the whole call: with 1000 ms, three stalls of
// 900 ms still succeed. After an error part of the bytes may already be sent, and the count is not
// reported.
util::Status TcpStream::send_all(std::string_view bytes, std::chrono::milliseconds timeout) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL: a peer that hung up gives EPIPE here instead of killing the process.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd_, POLLOUT, timeout))
                return util::err(error_text(ETIMEDOUT));
            continue;
        }
        return util::err(error_text(n < 0 ? errno : EPIPE));
    }
    return {};
}

std::optional<size_t> TcpStream::read_some(char *buffer, size_t size,
                                           std::chrono::milliseconds timeout) {
    // Unlike in send_all, one deadline covers the whole call. recv runs before any wait, so data
    // that has already arrived is returned even with a zero timeout. An answer of 0 for a
    // non-empty buffer means the peer closed its side; nullopt means timeout or error.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, size, 0);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return std::nullopt;
        auto left = std::chrono::milliseconds(remaining_ms(deadline));
        if (left.count() == 0 || !wait_for(fd_, POLLIN, left))
            return std::nullopt;
    }
}

} // namespace platform
