#pragma once
// Plain TCP connections with bounded waits, for the game server's status ping.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace platform {

// One address the name lookup found, kept as opaque bytes so callers need no socket headers.
struct TcpAddress {
    std::string bytes;
};

// The first address of host and port (a literal IPv4 or IPv6 address is used as it is);
// nothing when the lookup fails or finds none.
std::optional<TcpAddress> resolve_tcp(const std::string &host, uint16_t port);

class TcpStream {
  public:
    // Connects within `timeout`; Err with the system's text otherwise.
    static util::Result<TcpStream> connect(const TcpAddress &address,
                                           std::chrono::milliseconds timeout);
    TcpStream(TcpStream &&other) noexcept;
    TcpStream &operator=(TcpStream &&other) noexcept;
    TcpStream(const TcpStream &) = delete;
    TcpStream &operator=(const TcpStream &) = delete;
    ~TcpStream();

    // Sends every byte, waiting at most `timeout` whenever the peer does not take more.
    util::Status send_all(std::string_view bytes, std::chrono::milliseconds timeout);
    // Waits up to `timeout` for data: the count read (0 at the end of the stream), or nothing
    // on a time-out or an error.
    std::optional<size_t> read_some(char *buffer, size_t size, std::chrono::milliseconds timeout);

  private:
    explicit TcpStream(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace platform
