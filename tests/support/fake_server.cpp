#include "support/fake_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "util/json.h"

namespace testkit {

namespace {

std::string lower(std::string s) {
    for (auto &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

bool send_all(int fd, std::string_view a, std::string_view b = {}) {
    while (!a.empty() || !b.empty()) {
        iovec iov[2] = {{const_cast<char *>(a.data()), a.size()},
                        {const_cast<char *>(b.data()), b.size()}};
        msghdr msg{};
        msg.msg_iov = a.empty() ? iov + 1 : iov;
        msg.msg_iovlen = a.empty() ? 1 : 2;
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        size_t sent = static_cast<size_t>(n);
        size_t from_a = std::min(sent, a.size());
        a.remove_prefix(from_a);
        b.remove_prefix(std::min(sent - from_a, b.size()));
    }
    return true;
}

} // namespace

Reply Reply::ok(std::string body, std::string content_type) {
    Reply r;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
}

Reply Reply::with_status(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Reply Reply::redirect(std::string location, int status) {
    Reply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

Reply Reply::drop() {
    Reply r;
    r.fault = Fault::Drop;
    return r;
}

Reply Reply::cut_short(std::string body, size_t sent) {
    Reply r = ok(std::move(body));
    r.fault = Fault::CutShort;
    r.cut_at = sent;
    return r;
}

Reply Reply::slow(std::string body, size_t piece, std::chrono::milliseconds gap) {
    Reply r = ok(std::move(body));
    r.fault = Fault::Slow;
    r.piece = piece == 0 ? 1 : piece;
    r.gap = gap;
    return r;
}

Reply Reply::wrong_bytes(std::string body) {
    Reply r = ok(std::move(body));
    r.fault = Fault::WrongBytes;
    return r;
}

std::string Request::header(const std::string &lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

FakeServer::FakeServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 512) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("bind/listen on 127.0.0.1 failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeServer::~FakeServer() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
        // Wakes accept() and every recv()/send() still blocked on a client.
        ::shutdown(listen_fd_, SHUT_RDWR);
        for (int fd : open_fds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    stop_cv_.notify_all();
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lk(mu_);
        workers.swap(workers_);
    }
    for (auto &t : workers)
        t.join();
    ::close(listen_fd_);
}

std::string FakeServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FakeServer::route(const std::string &path, std::vector<Reply> replies) {
    std::lock_guard lk(mu_);
    routes_[path] = Script{std::move(replies), 0};
}

std::vector<Request> FakeServer::requests() const {
    std::lock_guard lk(mu_);
    return log_;
}

std::vector<Request> FakeServer::requests(const std::string &path) const {
    std::vector<Request> out;
    for (auto &r : requests())
        if (r.path == path)
            out.push_back(r);
    return out;
}

void FakeServer::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_)
                return;
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lk(mu_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        ++connections_;
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

bool FakeServer::pause(std::chrono::milliseconds d) {
    if (d.count() <= 0)
        return !stopping_;
    std::unique_lock lk(mu_);
    return !stop_cv_.wait_for(lk, d, [this] { return stopping_.load(); });
}

Reply FakeServer::pick(const std::string &path) {
    std::lock_guard lk(mu_);
    auto it = routes_.find(path);
    if (it == routes_.end() || it->second.replies.empty())
        return Reply::with_status(404, "not found");
    Script &s = it->second;
    Reply r = s.replies[std::min(s.next, s.replies.size() - 1)];
    if (s.next < s.replies.size())
        ++s.next;
    return r;
}

void FakeServer::serve(int fd) {
    std::string buf;
    char chunk[16384];
    bool keep = true;
    while (keep && !stopping_) {
        size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                keep = false;
                break;
            }
            buf.append(chunk, static_cast<size_t>(n));
        }
        if (!keep)
            break;

        Request req;
        req.time = std::chrono::steady_clock::now();
        std::string head = buf.substr(0, end);
        buf.erase(0, end + 4);
        size_t line_end = head.find("\r\n");
        std::string line = head.substr(0, line_end);
        size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
        if (sp1 == std::string::npos || sp2 == sp1)
            break;
        req.method = line.substr(0, sp1);
        std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t q = target.find('?');
        req.path = target.substr(0, q);
        if (q != std::string::npos)
            req.query = target.substr(q + 1);
        size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            size_t e = head.find("\r\n", pos);
            if (e == std::string::npos)
                e = head.size();
            std::string h = head.substr(pos, e - pos);
            size_t colon = h.find(':');
            if (colon != std::string::npos) {
                size_t v = h.find_first_not_of(' ', colon + 1);
                req.headers[lower(h.substr(0, colon))] = v == std::string::npos ? "" : h.substr(v);
            }
            pos = e + 2;
        }
        size_t body_len = std::strtoull(req.header("content-length").c_str(), nullptr, 10);
        while (buf.size() < body_len) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                keep = false;
                break;
            }
            buf.append(chunk, static_cast<size_t>(n));
        }
        if (!keep)
            break;
        req.body = buf.substr(0, body_len);
        buf.erase(0, body_len);
        if (lower(req.header("connection")) == "close")
            keep = false;

        Reply reply = pick(req.path);
        if (recording_) {
            std::lock_guard lk(mu_);
            log_.push_back(req);
        }
        if (!answer(fd, reply, req.method == "HEAD"))
            break;
    }
    std::lock_guard lk(mu_);
    std::erase(open_fds_, fd);
    ::close(fd);
}

bool FakeServer::answer(int fd, const Reply &r, bool head) {
    if (!pause(r.wait))
        return false;
    if (r.fault == Reply::Fault::Drop)
        return false;
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    for (auto &[name, value] : r.headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (head)
        return send_all(fd, out);
    switch (r.fault) {
    case Reply::Fault::CutShort:
        send_all(fd, out, std::string_view(r.body).substr(0, std::min(r.cut_at, r.body.size())));
        return false;
    case Reply::Fault::Slow: {
        if (!send_all(fd, out))
            return false;
        for (size_t at = 0; at < r.body.size(); at += r.piece) {
            if (at > 0 && !pause(r.gap))
                return false;
            if (!send_all(fd, std::string_view(r.body).substr(at, r.piece)))
                return false;
        }
        return true;
    }
    case Reply::Fault::WrongBytes: {
        std::string body = r.body;
        if (!body.empty())
            body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x5A);
        return send_all(fd, out, body);
    }
    default:
        return send_all(fd, out, r.body);
    }
}

std::filesystem::path
write_endpoints(const std::filesystem::path &dir,
                const std::vector<std::pair<std::string, std::string>> &prefixes) {
    util::Json doc = util::Json::object();
    // Whatever the test does not route to a fake stays away from the real hosts.
    doc["https://"] = "http://127.0.0.1:9/offline/";
    for (auto &[from, to] : prefixes)
        doc[from] = to;
    std::filesystem::create_directories(dir);
    auto path = dir / "endpoints.json";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << util::dump_pretty(doc);
    ::setenv("ZELTO_ENDPOINTS", path.c_str(), 1);
    return path;
}

} // namespace testkit
