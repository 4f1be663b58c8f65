#pragma once
// An in-process HTTP/1.1 server on 127.0.0.1 with scripted answers, request recording and
// faults (dropped connections, bodies cut short, slow bodies, wrong bytes).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct ssl_ctx_st;

namespace testkit {

// A door that held replies wait at before anything is sent, until the test opens it: the client
// is then surely inside its transfer, for as long as the test needs, without a fixed sleep.
class Hold {
  public:
    // Waits until `n` requests in all have reached the door; false when `limit` passed first.
    bool wait_arrived(size_t n = 1, std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Lets every waiting and later reply go.
    void open();

  private:
    friend class FakeServer;
    // Blocks until opened; false when the server stops first.
    bool pass(const std::atomic<bool> &stopping);
    std::mutex mu_;
    std::condition_variable cv_;
    size_t arrived_ = 0;
    bool open_ = false;
};

struct Reply {
    enum class Fault {
        None,
        Drop,       // close the connection without answering
        CutShort,   // announce the whole body, send `cut_at` bytes of it, close
        Slow,       // send the body in pieces of `piece` bytes, `gap` apart
        WrongBytes, // the right length, one byte changed
        Endless,    // no length announced; `body` again and again, `gap` apart, until the client
                    // goes away
    };
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    Fault fault = Fault::None;
    std::chrono::milliseconds wait{0}; // before anything is sent
    size_t cut_at = 0;
    size_t piece = 1;
    std::chrono::milliseconds gap{0};
    std::shared_ptr<Hold> hold; // set: the reply waits at it, after `wait`

    static Reply ok(std::string body, std::string content_type = "application/octet-stream");
    static Reply with_status(int status, std::string body = "");
    static Reply redirect(std::string location, int status = 302);
    static Reply drop();
    static Reply cut_short(std::string body, size_t sent);
    static Reply slow(std::string body, size_t piece, std::chrono::milliseconds gap);
    static Reply wrong_bytes(std::string body);
    static Reply endless(std::string piece, std::chrono::milliseconds gap);
    Reply &after(std::chrono::milliseconds d) {
        wait = d;
        return *this;
    }
    Reply &held(std::shared_ptr<Hold> h) {
        hold = std::move(h);
        return *this;
    }
};

struct Request {
    std::string method;
    std::string path;                           // without the query
    std::string query;                          // after "?", "" when none
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::chrono::steady_clock::time_point time;
    std::string header(const std::string &lower_name) const;
};

// A certificate authority made for one test, and a server certificate it signed for 127.0.0.1
// and localhost. The client trusts it through ZELTO_CA_FILE; verification stays on.
class TestCa {
  public:
    explicit TestCa(const std::filesystem::path &dir); // writes dir/ca.pem
    ~TestCa();
    TestCa(const TestCa &) = delete;
    TestCa &operator=(const TestCa &) = delete;

    const std::filesystem::path &ca_file() const { return ca_file_; }
    // Points ZELTO_CA_FILE at ca_file(); the HTTP agent reads it for each transfer.
    void trust() const;

  private:
    friend class FakeServer;
    std::filesystem::path ca_file_;
    ssl_ctx_st *server_ctx_ = nullptr; // the server certificate and its key
};

class FakeServer {
  public:
    FakeServer(); // listens on an ephemeral port of 127.0.0.1
    // The same server speaking TLS with the certificate `ca` signed; url() gives https.
    explicit FakeServer(const TestCa &ca);
    ~FakeServer();
    FakeServer(const FakeServer &) = delete;
    FakeServer &operator=(const FakeServer &) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (https for a TLS server) followed by `path`.
    std::string url(std::string_view path = "") const;

    // Answers for `path` in turn; the last one repeats. Unscripted paths answer 404.
    void route(const std::string &path, std::vector<Reply> replies);
    void route(const std::string &path, Reply reply) { route(path, std::vector<Reply>{reply}); }

    std::vector<Request> requests() const;
    std::vector<Request> requests(const std::string &path) const;
    size_t hits(const std::string &path) const { return requests(path).size(); }
    // Connections accepted so far (to see whether the client reuses them).
    size_t connections() const { return connections_.load(); }
    // The benchmark turns recording off to keep the server out of the measurement.
    void set_recording(bool on) { recording_ = on; }

  private:
    struct Script {
        std::vector<Reply> replies;
        size_t next = 0;
    };
    struct Conn;
    void start();
    void accept_loop();
    void serve(int fd);
    bool answer(Conn &conn, const Reply &r, bool head);
    bool pause(std::chrono::milliseconds d); // false when the server is stopping
    Reply pick(const std::string &path);

    ssl_ctx_st *tls_ = nullptr; // set: every connection speaks TLS
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> recording_{true};
    std::atomic<size_t> connections_{0};
    mutable std::mutex mu_;
    std::condition_variable stop_cv_;
    std::map<std::string, Script> routes_;
    std::vector<Request> log_;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// Writes an endpoints file in `dir` mapping each address prefix to its replacement and points
// ZELTO_ENDPOINTS at it (the caller reloads the endpoints of its process). Answers the path.
std::filesystem::path
write_endpoints(const std::filesystem::path &dir,
                const std::vector<std::pair<std::string, std::string>> &prefixes);

// The value of the single form field "content" of a form-encoded body ("+" is a space).
std::string form_content(const std::string &body);

} // namespace testkit
