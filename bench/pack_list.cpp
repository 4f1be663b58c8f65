// packs:list with one and with many imported Modrinth packs, against fakes that answer every
// request after 50 ms. The per-pack fetches run side by side, so many packs should take about
// as long as one.
//   bench_pack_list [--packs N] [--rounds N] [--delay MS]
// Defaults: 200 packs, 7 rounds (after one warm-up round of each size), 50 ms.
//
// The fake services are a pool of threads started before the first round, each taking one
// connection at a time: the test kit's server starts a thread per connection under its lock,
// which for 400 connections at once costs about as much as what is measured here.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/dispatch.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "sources/pack_list.h"
#include "store/store.h"
#include "support/fake_server.h"
#include "support/temp_env.h"
#include "util/json.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = util::Json;

// HTTP/1.1 on 127.0.0.1: every GET of a known path is answered with its JSON body after
// `delay`, connections kept alive; anything else gets a 404.
class PooledServer {
  public:
    PooledServer(std::map<std::string, std::string> bodies, std::chrono::milliseconds delay,
                 size_t threads)
        : bodies_(std::move(bodies)), delay_(delay) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 4096) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            throw std::runtime_error("listen on 127.0.0.1 failed");
        port_ = ntohs(addr.sin_port);
        for (size_t i = 0; i < threads; ++i)
            pool_.emplace_back([this] { accept_loop(); });
    }
    ~PooledServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR); // wakes every accept()
        {
            std::lock_guard lk(mu_);
            for (int c : open_)
                ::shutdown(c, SHUT_RDWR); // and every read on a kept-alive connection
        }
        for (auto &t : pool_)
            t.join();
        ::close(fd_);
    }
    std::string url(const std::string &path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    void accept_loop() {
        while (!stopping_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            {
                std::lock_guard lk(mu_);
                open_.insert(c);
            }
            serve(c);
            {
                std::lock_guard lk(mu_);
                open_.erase(c);
            }
            ::close(c);
        }
    }
    void serve(int c) {
        std::string buf;
        char chunk[8192];
        while (!stopping_) {
            size_t end;
            while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::read(c, chunk, sizeof chunk);
                if (n <= 0)
                    return;
                buf.append(chunk, static_cast<size_t>(n));
            }
            const std::string line = buf.substr(0, buf.find("\r\n"));
            buf.erase(0, end + 4);
            const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
            std::string target = sp1 < sp2 ? line.substr(sp1 + 1, sp2 - sp1 - 1) : "";
            target = target.substr(0, target.find('?'));
            std::this_thread::sleep_for(delay_);
            auto it = bodies_.find(target);
            const std::string body = it == bodies_.end() ? "{}" : it->second;
            const std::string head =
                fmt::format("HTTP/1.1 {}\r\nContent-Type: application/json\r\n"
                            "Content-Length: {}\r\n\r\n",
                            it == bodies_.end() ? "404 Not Found" : "200 OK", body.size());
            const std::string out = head + body;
            for (size_t at = 0; at < out.size();) {
                const ssize_t n = ::write(c, out.data() + at, out.size() - at);
                if (n <= 0)
                    return;
                at += static_cast<size_t>(n);
            }
        }
    }

    const std::map<std::string, std::string> bodies_;
    const std::chrono::milliseconds delay_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mu_;
    std::set<int> open_;
    std::vector<std::thread> pool_;
};

size_t arg(int argc, char **argv, const char *name, size_t fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name)
            return static_cast<size_t>(std::strtoull(argv[i + 1], nullptr, 10));
    return fallback;
}

struct Stats {
    double min, median, max;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

void import_packs(size_t count) {
    Json records = Json::array();
    for (size_t i = 0; i < count; ++i)
        records.push_back(Json{{"id", fmt::format("mr-pack{}", i)},
                               {"source", "modrinth"},
                               {"modrinthId", fmt::format("pack{}", i)}});
    auto guard = store::lock();
    guard.doc()["importedPacks"] = std::move(records);
}

// One packs:list; false when the answer is not the expected list of `count` described packs.
bool list_once(size_t count, double &ms) {
    sources::clear_pack_list_cache();
    const auto start = Clock::now();
    auto r = api::dispatch("packs:list", Json());
    ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!r.ok() || !r->is_array() || r->size() != count)
        return false;
    for (const Json &entry : *r)
        if (entry.contains("error") || util::str(entry, "name").empty()) {
            std::fprintf(stderr, "pack not described: %s\n", entry.dump().c_str());
            return false;
        }
    return true;
}

// The floor under the list: the same catalogue requests as bare net::get_json calls, one
// thread each, all started before any is waited for.
double bare_requests_ms(size_t count) {
    std::vector<std::thread> threads;
    std::atomic<bool> ok{true};
    const auto start = Clock::now();
    for (size_t i = 0; i < count; ++i)
        for (const char *tail : {"", "/version"})
            threads.emplace_back([i, tail, &ok] {
                if (!net::get_json(
                        fmt::format("https://api.modrinth.com/v2/project/pack{}{}", i, tail)))
                    ok = false;
            });
    for (auto &t : threads)
        t.join();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return ok ? ms : -1;
}

} // namespace

int main(int argc, char **argv) {
    const size_t many = std::max<size_t>(arg(argc, argv, "--packs", 200), 1);
    const size_t rounds = std::max<size_t>(arg(argc, argv, "--rounds", 7), 1);
    const auto delay = std::chrono::milliseconds(arg(argc, argv, "--delay", 50));

    std::map<std::string, std::string> catalogue;
    for (size_t i = 0; i < many; ++i) {
        const std::string id = fmt::format("pack{}", i);
        const Json project = {{"id", id},
                              {"slug", id},
                              {"title", fmt::format("Pack {}", i)},
                              {"description", "A bench pack"},
                              {"icon_url", "https://cdn.modrinth.com/icon.png"},
                              {"gallery", Json::array()}};
        const Json versions = Json::array({{{"id", "v" + id},
                                            {"version_number", "1.0"},
                                            {"date_published", "2026-01-01T00:00:00Z"},
                                            {"game_versions", {"1.20.1"}},
                                            {"loaders", {"fabric"}}}});
        catalogue["/v2/project/" + id] = project.dump();
        catalogue["/v2/project/" + id + "/version"] = versions.dump();
    }
    // Enough threads for every request of a round at once, plus the connections kept alive.
    PooledServer site({{"/packs/modpacks.json", R"({"packs":[]})"}}, delay, 4);
    PooledServer modrinth(std::move(catalogue), delay, 2 * many + 128);

    testkit::TempEnv env;
    testkit::write_endpoints(env.root(), {{"https://zelto.su/", site.url("/")},
                                          {"https://api.modrinth.com/v2", modrinth.url("/v2")}});
    net::reload_endpoints_for_tests();
    store::reset_for_tests();

    std::vector<double> one, lots, bare;
    for (size_t r = 0; r <= rounds; ++r) {
        double ms1 = 0, msn = 0;
        import_packs(1);
        const bool ok1 = list_once(1, ms1);
        import_packs(many);
        const bool okn = list_once(many, msn);
        const double msb = bare_requests_ms(many);
        if (!ok1 || !okn || msb < 0) {
            std::fprintf(stderr, "benchmark run failed in round %zu\n", r);
            return 1;
        }
        if (r == 0)
            continue; // warm-up: connections and the HTTP client set up for both sizes
        one.push_back(ms1);
        lots.push_back(msn);
        bare.push_back(msb);
    }

    const Stats s1 = stats(one), sn = stats(lots), sb = stats(bare);
    const double ratio = sn.median / s1.median;
    std::printf("packs:list, curated list and every catalogue request answered after %lld ms, "
                "%zu rounds\n",
                static_cast<long long>(delay.count()), rounds);
    std::printf("  1 imported Modrinth pack:   min %8.2f  median %8.2f  max %8.2f ms\n", s1.min,
                s1.median, s1.max);
    std::printf("%3zu imported Modrinth packs: min %8.2f  median %8.2f  max %8.2f ms\n", many,
                sn.min, sn.median, sn.max);
    std::printf("reference, the %zu catalogue requests alone (bare net::get_json, one thread "
                "each):\n                            min %8.2f  median %8.2f  max %8.2f ms\n",
                2 * many, sb.min, sb.median, sb.max);
    std::printf("ratio median %zu / median 1: %.2f (goal at most 1.50: %s)\n", many, ratio,
                ratio <= 1.5 ? "met" : "not met");
    return 0;
}
