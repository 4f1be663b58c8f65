/*
 * Serves scripted HTTP answers to a client under test over real loopback sockets, plain or TLS,
 * and misbehaves on request. One thread accepts connections and gives each its own worker, which
 * parses a request, picks the next scripted reply for its path, logs the request and sends the
 * answer, until the client closes or a reply ends the connection. Scripts, log, descriptors and
 * worker list are shared under one mutex, and a stop flag checked at every wait lets the
 * destructor end and join all threads. The rest makes throwaway certificates for TLS, writes the
 * endpoints file that steers addresses to the server, and decodes a posted form.
 */
#include "support/fake_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "util/ascii.h"
#include "util/json.h"

namespace testkit {

namespace {

// An unlisted code still gets a word, so the status line keeps its usual three parts.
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

// Sends both views in order, gathered into one call where possible, and loops because the kernel
// may take only part. With 100 bytes in a, 50 in b and 120 taken, a becomes empty and b keeps its
// last 30 for the next round.
bool send_all(int fd, std::string_view a, std::string_view b = {}) {
    while (!a.empty() || !b.empty()) {
        iovec iov[2] = {{const_cast<char *>(a.data()), a.size()},
                        {const_cast<char *>(b.data()), b.size()}};
        msghdr msg{};
        msg.msg_iov = a.empty() ? iov + 1 : iov;
        msg.msg_iovlen = a.empty() ? 1 : 2;
        // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that
        // would end the process.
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

// The free function is a template argument, so the deleter holds no state and one template serves
// every OpenSSL type.
template <class T, void (*Free)(T *)> struct Freer {
    void operator()(T *p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;

// X509_add_ext stores a copy, so the extension made here is still ours to free.
void add_ext(X509 *cert, X509V3_CTX *ctx, int nid, const char *value) {
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    if (!ext || X509_add_ext(cert, ext, -1) != 1)
        throw std::runtime_error("certificate extension failed");
    X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by the issuer (itself when there is none).
CertPtr make_cert(EVP_PKEY *key, const char *common_name, bool ca, X509 *issuer,
                  EVP_PKEY *issuer_key, long serial) {
    CertPtr cert(X509_new());
    if (!cert)
        throw std::runtime_error("X509_new failed");
    X509 *x = cert.get();
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Valid from an hour ago until two days ahead, so a small clock difference does not reject it.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 2);
    // The key must be set before the extensions, because the subject key identifier is a hash of
    // it.
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(common_name), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Without an issuer the certificate stands in as its own, which makes the CA self-signed.
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    // This comes before the authority key identifier: for the self-signed CA, that one reads the
    // identifier just added to the same certificate.
    add_ext(x, &ctx, NID_subject_key_identifier, "hash");
    add_ext(x, &ctx, NID_authority_key_identifier, "keyid:always");
    if (ca) {
        add_ext(x, &ctx, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(x, &ctx, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(x, &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_ext(x, &ctx, NID_ext_key_usage, "serverAuth");
        // Clients connect to a literal address, which hostname verification matches against an IP
        // entry, not a DNS one.
        add_ext(x, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signing comes last because the signature covers every field set above; a later change would
    // invalidate it.
    if (X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256()) <= 0)
        throw std::runtime_error("X509_sign failed");
    return cert;
}

} // namespace

// Only the CA certificate reaches the disk. Its private key lives until the constructor returns,
// so no further certificate can be signed by this CA.
TestCa::TestCa(const std::filesystem::path &dir) {
    KeyPtr ca_key(EVP_EC_gen("P-256"));
    KeyPtr server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key)
        throw std::runtime_error("key generation failed");
    CertPtr ca = make_cert(ca_key.get(), "Zelto Test CA", true, nullptr, nullptr, 1);
    // The serial differs from the CA's own because one issuer must not use a serial twice.
    CertPtr server = make_cert(server_key.get(), "127.0.0.1", false, ca.get(), ca_key.get(), 2);

    std::filesystem::create_directories(dir);
    ca_file_ = dir / "ca.pem";
    BIO *out = BIO_new_file(ca_file_.c_str(), "wb");
    if (!out)
        throw std::runtime_error("cannot write the CA file");
    const bool written = PEM_write_bio_X509(out, ca.get()) == 1;
    BIO_free(out);
    if (!written)
        throw std::runtime_error("cannot write the CA file");

    // The context takes its own references to the certificate and key, so the local owners may
    // release theirs on return.
    server_ctx_ = SSL_CTX_new(TLS_server_method());
    if (!server_ctx_ || SSL_CTX_use_certificate(server_ctx_, server.get()) != 1 ||
        SSL_CTX_use_PrivateKey(server_ctx_, server_key.get()) != 1)
        throw std::runtime_error("server TLS context failed");
}

TestCa::~TestCa() {
    SSL_CTX_free(server_ctx_);
}

void TestCa::trust() const {
    ::setenv("ZELTO_CA_FILE", ca_file_.c_str(), 1);
}

// One client connection, plain or TLS.
struct FakeServer::Conn {
    int fd = -1;
    // Null means a plain connection; both methods below choose their path by it.
    SSL *ssl = nullptr;

    // Follows recv: positive is a byte count, and zero or less ends the connection unless errno is
    // EINTR. Under TLS an orderly close and a failure both come back as -1.
    ssize_t read(char *buf, size_t size) {
        if (!ssl)
            return ::recv(fd, buf, size, 0);
        int n = SSL_read(ssl, buf, static_cast<int>(size));
        if (n > 0)
            return n;
        errno = ECONNRESET; // never a stale EINTR that would make the caller retry
        return -1;
    }
    bool send(std::string_view a, std::string_view b = {}) {
        if (!ssl)
            return send_all(fd, a, b);
        // SSL_write takes one buffer at a time, so the pieces go separately; empty ones are
        // skipped because a zero-length write has no defined result.
        for (std::string_view piece : {a, b})
            if (!piece.empty() && SSL_write(ssl, piece.data(), static_cast<int>(piece.size())) <= 0)
                return false;
        return true;
    }
};

// Arrivals are counted over the whole life of the hold, so replies that came before this call
// count too and it may return at once.
bool Hold::wait_arrived(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return arrived_ >= n; });
}

void Hold::open() {
    {
        std::lock_guard lk(mu_);
        open_ = true;
    }
    cv_.notify_all();
}

bool Hold::pass(const std::atomic<bool> &stopping) {
    std::unique_lock lk(mu_);
    ++arrived_;
    // The test and the held replies wait on the same condition variable, so everyone is woken and
    // rechecks its own condition.
    cv_.notify_all();
    // Woken now and then to see whether the server is stopping.
    while (!cv_.wait_for(lk, std::chrono::milliseconds(20), [&] { return open_; }))
        if (stopping.load())
            return false;
    return true;
}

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

// With a 10-byte body and sent = 4, the client is told 10 bytes, gets 4 and then sees the
// connection close.
Reply Reply::cut_short(std::string body, size_t sent) {
    Reply r = ok(std::move(body));
    r.fault = Fault::CutShort;
    r.cut_at = sent;
    return r;
}

Reply Reply::slow(std::string body, size_t piece, std::chrono::milliseconds gap) {
    Reply r = ok(std::move(body));
    r.fault = Fault::Slow;
    // A piece of 0 would keep the sending loop in answer() at the same offset forever.
    r.piece = piece == 0 ? 1 : piece;
    r.gap = gap;
    return r;
}

Reply Reply::endless(std::string piece, std::chrono::milliseconds gap) {
    Reply r = ok(std::move(piece));
    r.fault = Fault::Endless;
    r.gap = gap;
    return r;
}

// The body is kept intact here; answer() alters a copy while sending.
Reply Reply::wrong_bytes(std::string body) {
    Reply r = ok(std::move(body));
    r.fault = Fault::WrongBytes;
    return r;
}

// The lookup is exact, so a name with capitals finds nothing. A missing header and an empty one
// both give "".
std::string Request::header(const std::string &lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

FakeServer::FakeServer() {
    start();
}

FakeServer::FakeServer(const TestCa &ca) : tls_(ca.server_ctx_) {
    // A client that goes away mid-answer must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    // Takes a reference of its own, so the TestCa may be destroyed before the server.
    SSL_CTX_up_ref(tls_);
    start();
}

void FakeServer::start() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so servers can run side by side; getsockname below
    // tells which one it was.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 512) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("bind/listen on 127.0.0.1 failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the port is known. Clients can connect as soon as listen has succeeded,
    // even before the thread first accepts.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeServer::~FakeServer() {
    {
        // The flag is set under the mutex so that a thread in pause() cannot check it, miss the
        // notification and sleep on, and so that accept_loop() either has its descriptor in the
        // list below or sees the flag.
        std::lock_guard lk(mu_);
        stopping_ = true;
        // Wakes accept() and every recv()/send() still blocked on a client.
        ::shutdown(listen_fd_, SHUT_RDWR);
        for (int fd : open_fds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    stop_cv_.notify_all();
    // After this join no new worker can appear, so the list taken below is complete.
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lk(mu_);
        // The workers are joined without the lock, since each one needs it to finish; joining
        // while holding it would deadlock.
        workers.swap(workers_);
    }
    for (auto &t : workers)
        t.join();
    ::close(listen_fd_);
    SSL_CTX_free(tls_);
}

std::string FakeServer::url(std::string_view path) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) +
           std::string(path);
}

void FakeServer::route(const std::string &path, std::vector<Reply> replies) {
    std::lock_guard lk(mu_);
    // Replaces any earlier script for the path and starts again at its first reply.
    routes_[path] = Script{std::move(replies), 0};
}

std::vector<Request> FakeServer::requests() const {
    std::lock_guard lk(mu_);
    return log_;
}

std::vector<Request> FakeServer::requests(const std::string &path) const {
    std::vector<Request> out;
    // The other overload locks and copies, so this one must not hold the mutex, which is not
    // recursive.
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
        // Without Nagle's delay, small writes such as the pieces of a slow reply leave at once
        // instead of being merged.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lk(mu_);
        // Checked again under the lock: a connection accepted during shutdown would otherwise miss
        // the destructor's pass over the open descriptors, and its worker could block for good.
        if (stopping_) {
            ::close(fd);
            return;
        }
        ++connections_;
        open_fds_.push_back(fd);
        // Finished workers stay in the list until the destructor joins them.
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

// Sleeps for d but wakes early when the server stops; true means carry on. Must be called without
// the mutex held, as it takes it.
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
    // With replies A and B, next goes 0, 1, 2 and then stays: the answers are A, B, B, B. The
    // reply is copied, so route() may replace the script while this one is still being sent.
    Reply r = s.replies[std::min(s.next, s.replies.size() - 1)];
    if (s.next < s.replies.size())
        ++s.next;
    return r;
}

void FakeServer::serve(int fd) {
    Conn conn{.fd = fd};
    if (tls_) {
        conn.ssl = SSL_new(tls_);
        // The handshake runs on the worker, so a slow client does not hold up accepting. A client
        // that refuses the certificate can end here, before any request is logged.
        if (!conn.ssl || SSL_set_fd(conn.ssl, fd) != 1 || SSL_accept(conn.ssl) != 1) {
            ERR_clear_error();
            SSL_free(conn.ssl);
            std::lock_guard lk(mu_);
            std::erase(open_fds_, fd);
            ::close(fd);
            return;
        }
    }
    // Outlives each request: bytes read past the end of one are the start of the next.
    std::string buf;
    char chunk[16384];
    bool keep = true;
    while (keep && !stopping_) {
        size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = conn.read(chunk, sizeof chunk);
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
        // The first and last space split the line: "GET /a?x=1 HTTP/1.1" gives method GET and
        // target "/a?x=1". With fewer than two spaces the connection is closed unanswered.
        size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
        if (sp1 == std::string::npos || sp2 == sp1)
            break;
        req.method = line.substr(0, sp1);
        std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t q = target.find('?');
        req.path = target.substr(0, q);
        if (q != std::string::npos)
            req.query = target.substr(q + 1);
        // A request without header lines starts at the end, so the loop is skipped.
        size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            size_t e = head.find("\r\n", pos);
            // The last header has no line break of its own, because the head was cut before the
            // blank line.
            if (e == std::string::npos)
                e = head.size();
            std::string h = head.substr(pos, e - pos);
            size_t colon = h.find(':');
            if (colon != std::string::npos) {
                size_t v = h.find_first_not_of(' ', colon + 1);
                // A repeated header keeps only its last value.
                req.headers[util::ascii_lower(h.substr(0, colon))] =
                    v == std::string::npos ? "" : h.substr(v);
            }
            pos = e + 2;
        }
        // A missing length reads as an empty string, which converts to 0, so no body is awaited.
        size_t body_len = std::strtoull(req.header("content-length").c_str(), nullptr, 10);
        while (buf.size() < body_len) {
            ssize_t n = conn.read(chunk, sizeof chunk);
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
        if (util::ascii_lower(req.header("connection")) == "close")
            keep = false;

        Reply reply = pick(req.path);
        if (recording_) {
            // Logged before answering, so a test can see a request whose reply is still held,
            // delayed or about to be dropped.
            std::lock_guard lk(mu_);
            log_.push_back(req);
        }
        if (!answer(conn, reply, req.method == "HEAD"))
            break;
    }
    if (conn.ssl) {
        SSL_shutdown(conn.ssl);
        SSL_free(conn.ssl);
        ERR_clear_error();
    }
    // Removing and closing under one lock keeps the destructor from shutting down a number that
    // the system has already given to another file.
    std::lock_guard lk(mu_);
    std::erase(open_fds_, fd);
    ::close(fd);
}

// Returns whether the connection can take another request. The delay and the hold come before the
// fault check, so even a dropped connection can be timed or held first.
bool FakeServer::answer(Conn &conn, const Reply &r, bool head) {
    if (!pause(r.wait))
        return false;
    if (r.hold && !r.hold->pass(stopping_))
        return false;
    if (r.fault == Reply::Fault::Drop)
        return false;
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
    if (r.fault == Reply::Fault::Endless)
        out += "Connection: close\r\n"; // the body ends only with the connection
    else
        out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    for (auto &[name, value] : r.headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    // A HEAD answer announces the length of the body it leaves out.
    if (head)
        return conn.send(out);
    switch (r.fault) {
    case Reply::Fault::CutShort:
        conn.send(out, std::string_view(r.body).substr(0, std::min(r.cut_at, r.body.size())));
        return false;
    case Reply::Fault::Slow: {
        if (!conn.send(out))
            return false;
        // A 10-byte body in pieces of 4 goes out as 4, 4 and 2 bytes with two gaps; none comes
        // before the first piece.
        for (size_t at = 0; at < r.body.size(); at += r.piece) {
            if (at > 0 && !pause(r.gap))
                return false;
            if (!conn.send(std::string_view(r.body).substr(at, r.piece)))
                return false;
        }
        return true;
    }
    case Reply::Fault::Endless: {
        if (!conn.send(out))
            return false;
        while (conn.send(r.body))
            if (!pause(r.gap))
                break;
        return false;
    }
    case Reply::Fault::WrongBytes: {
        std::string body = r.body;
        // XOR with a nonzero mask always changes the byte, here the middle one: index 5 of 10. An
        // empty body has nothing to change and goes out as it is.
        if (!body.empty())
            body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x5A);
        return conn.send(out, body);
    }
    default:
        return conn.send(out, r.body);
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
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // variable points to it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << util::dump_pretty(doc);
    ::setenv("ZELTO_ENDPOINTS", path.c_str(), 1);
    return path;
}

std::string form_content(const std::string &body) {
    EXPECT_EQ(body.rfind("content=", 0), 0u);
    std::string out;
    // Starts after the 8 characters of "content=". For example "content=a%2Bb+c" gives "a+b c"; a
    // percent sign without two characters after it is copied as it is.
    for (size_t i = 8; i < body.size(); ++i) {
        if (body[i] == '+')
            out += ' ';
        else if (body[i] == '%' && i + 2 < body.size()) {
            out += static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += body[i];
    }
    return out;
}

} // namespace testkit
