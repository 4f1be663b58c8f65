// The test host as a black box: a real child process spoken to over loopback HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/temp_env.h"
#include "util/json.h"

// Declared outside the unnamed namespace, because inside it the name would mean a different
// variable. Host passes it to posix_spawn, so the child sees what setenv did before the Host was
// built.
extern char **environ;

namespace {

using namespace std::chrono_literals;
using util::Json;
namespace fs = std::filesystem;

fs::path ui_source_dir() {
    return fs::path(ZELTO_SOURCE_DIR) / "ui";
}

// Owns one child process and the read end of the pipe on its stdout. The constructor returns only
// once the child has printed its port, so a test can send requests straight away. Environment
// variables meant for the child have to be set before construction.
class Host {
  public:
    // Starts build/zelto-bridge-host on any free port; its stderr goes to `stderr_file` if set.
    explicit Host(const fs::path &stderr_file = {}) {
        int fds[2];
        // Close-on-exec keeps both original descriptors out of the child. The copy that adddup2
        // makes on stdout does not carry the flag and stays open there.
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // Without a file the child shares this process's stderr. O_TRUNC makes the file hold the
        // output of this run only.
        if (!stderr_file.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string program = ZELTO_BUILD_DIR "/zelto-bridge-host";
        std::vector<char *> argv = {const_cast<char *>(program.c_str()),
                                    const_cast<char *>("--port"), const_cast<char *>("0"), nullptr};
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its write end: as long as it is open, read() cannot report end of
        // file, and read_port would not notice a child that died early.
        close(fds[1]);
        out_ = fds[0];
        // posix_spawn returns the error number itself and does not report through errno, so the
        // result is kept in `rc` across the cleanup calls.
        if (rc != 0)
            throw std::runtime_error("cannot start " + program);
        port_ = read_port();
    }

    // Asks politely first, then polls 1000 times at 10 ms, about 10 seconds, before it kills the
    // child. Both ways out wait for the process, so no zombie is left behind for the next test.
    ~Host() {
        kill(pid_, SIGTERM);
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                close(out_);
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(out_);
    }

    int port() const { return port_; }
    // waitpid with WNOHANG gives 0 only while the child runs. A call that finds it ended also
    // reaps it; later calls then get -1 and still answer false.
    bool alive() {
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        // A /scripts request may be held open while there is nothing to report, so the read
        // timeout is much longer than the one for connecting. Each call builds a new client, which
        // lets every thread have its own.
        c.set_read_timeout(40, 0);
        c.set_write_timeout(40, 0);
        c.set_connection_timeout(10, 0);
        return c;
    }

  private:
    int read_port() {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (line.find('\n') == std::string::npos) {
            // Waits at most 100 ms at a time, so the 15 second deadline is looked at even when the
            // child prints nothing.
            pollfd p{out_, POLLIN, 0};
            if (std::chrono::steady_clock::now() > end || poll(&p, 1, 100) < 0)
                throw std::runtime_error("host did not start");
            // A hang-up counts as readable too: the read below then returns 0 and reports the dead
            // child at once. After a plain timeout revents is 0 and the loop goes round again.
            if (!(p.revents & (POLLIN | POLLHUP)))
                continue;
            char buf[256];
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0)
                throw std::runtime_error("host ended before listening");
            // The line may arrive in pieces, so they are collected until a newline is there.
            line.append(buf, size_t(n));
        }
        const std::string head = "listening on http://127.0.0.1:";
        // rfind with position 0 can match only at the start, which makes it a prefix test; the
        // same form is used on scripts further down.
        if (line.rfind(head, 0) != 0)
            throw std::runtime_error("unexpected first line: " + line);
        // stoi stops at the first character that is not a digit, so the newline and whatever was
        // read behind it do no harm: "40123\n" gives 40123.
        return std::stoi(line.substr(head.size()));
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

// Follows the host's message stream with long polls.
class Stream {
  public:
    // Has a client of its own, so a poll that is held open does not keep the test from posting
    // through another one. The Host is used only here and is not kept.
    explicit Stream(const Host &host) : client_(host.client()) {}

    // The next batch of entries (waits for at least one, up to the host's long-poll limit).
    std::vector<Json> next() {
        auto res = client_.Get(("/scripts?after=" + std::to_string(after_)).c_str());
        if (!res || res->status != 200)
            throw std::runtime_error("long poll failed");
        Json batch;
        if (!util::try_parse(res->body, batch) || !batch.is_array())
            throw std::runtime_error("stream is not a JSON array");
        // Moves the cursor past the whole batch before the caller sees any of it, so the next poll
        // asks only for later entries.
        for (auto &e : batch)
            after_ = std::max(after_, e["seq"].get<uint64_t>());
        return std::vector<Json>(batch.begin(), batch.end());
    }

    // Reads until `done` says so, or fails after `limit`.
    template <typename Done> bool until(Done done, std::chrono::seconds limit = 60s) {
        // The limit is checked between batches, so a poll already waiting can run past it. When
        // `done` accepts an entry, the ones behind it in the same batch are dropped, and after_ is
        // already beyond them. A `done` that needs several entries has to gather them itself
        // before it returns true.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
            for (auto &e : next())
                if (done(e))
                    return true;
        return false;
    }

  private:
    httplib::Client client_;
    // Highest seq read so far. Numbering starts at 1, so 0 asks for everything, including entries
    // made before this Stream was built; several tests post first and open the stream afterwards.
    uint64_t after_ = 0;
};

// Always sends empty args; tests that need arguments write the JSON out by hand.
std::string request(uint64_t id, const std::string &ch) {
    return util::dump_compact(Json{{"id", id}, {"ch", ch}, {"args", Json::array()}});
}

// Request number and ok of an answer script, or id 0 for any other script.
std::pair<uint64_t, bool> answer_of(const Json &entry) {
    const std::string s = util::str(entry, "script");
    unsigned long long id = 0;
    char ok[8] = {0};
    // %5[a-z] has room for "true" and "false" and stops at the comma. For window.__zeltoResolve(4,
    // false, ...) both fields are read and the result is {4, false}. Since id 0 means "not an
    // answer", the tests number their requests from 1.
    if (std::sscanf(s.c_str(), "window.__zeltoResolve(%llu, %5[a-z],", &id, ok) != 2)
        return {0, false};
    return {id, std::string(ok) == "true"};
}

TEST(BridgeHost, ServesWhatTheAssetServerServes) {
    testkit::TempEnv env;
    testkit::write_all(env.data_dir() / "instances" / "my pack" / "screenshots" / "a b.png", "PNG");
    Host host;
    auto c = host.client();

    auto index = c.Get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(index->body, testkit::read_all(ui_source_dir() / "index.html"));

    auto three = c.Get("/vendor/three.core.js?v=1");
    ASSERT_TRUE(three);
    EXPECT_EQ(three->status, 200);
    EXPECT_EQ(three->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

    // The method makes no difference for page files: a POST gets the same body as a GET.
    auto post = c.Post("/app.js", "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 200);
    EXPECT_EQ(post->body, testkit::read_all(ui_source_dir() / "app.js"));

    // Paths reach the asset server undecoded, as a web view hands them over.
    auto shot = c.Get("/shot/my%20pack/a%20b.png");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->status, 200);
    EXPECT_EQ(shot->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(shot->body, "PNG");
    // If anything on the way decoded the path, /index%2Ehtml would turn into the start page, so
    // its 404 is the proof that it arrived raw.
    for (const char *path : {"/index%2Ehtml", "/favicon.ico", "/ipc", "/shot/my%20pack/..%2Fx"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 404) << path;
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain") << path;
        EXPECT_TRUE(r->body.empty()) << path;
    }
}

TEST(BridgeHost, CarriesRequestsAnswersAndWindowMessages) {
    testkit::TempEnv env;
    const fs::path trace = env.tmp() / "host.err";
    // Has to come before the Host, because the child gets its environment when it is spawned.
    setenv("ZELTO_TRACE", "1", 1);
    Host host(trace);
    auto c = host.client();
    Stream stream(host);

    const std::string get = request(1, "settings:get");
    auto posted = c.Post("/ipc", get, "text/plain");
    ASSERT_TRUE(posted);
    // 204 only says that the message was taken. The answer itself comes through /scripts.
    EXPECT_EQ(posted->status, 204);
    ASSERT_TRUE(c.Post("/ipc", R"({"id":2,"ch":"win:close"})", "text/plain"));
    ASSERT_TRUE(
        c.Post("/ipc", R"({"id":3,"ch":"settings:set","args":[{"uiScale":1.25}]})", "text/plain"));

    // Answers come back in any order, the window message among them.
    std::vector<Json> seen;
    std::string settings_answer;
    bool set_answered = false;
    ASSERT_TRUE(stream.until([&](const Json &e) {
        seen.push_back(e);
        if (answer_of(e).first == 1)
            settings_answer = util::str(e, "script");
        if (answer_of(e).first == 3)
            set_answered = true;
        // Only entries gathered up to here are checked below, so Close and Zoom have to arrive no
        // later than the second of the two answers.
        return set_answered && !settings_answer.empty();
    }));
    EXPECT_EQ(settings_answer.rfind("window.__zeltoResolve(1, true, {\"manifestUrl\":", 0), 0u)
        << settings_answer;
    // Request 3 sets nothing but uiScale, so this value is one that no message here has sent.
    EXPECT_NE(settings_answer.find("\"memoryMb\":6144"), std::string::npos);
    bool zoom_seen = false, close_seen = false;
    for (auto &e : seen) {
        if (util::str(e, "ui") == "Close")
            close_seen = true;
        EXPECT_NE(answer_of(e).first, 2u) << "a window command got an answer";
        if (util::str(e, "ui") == "Zoom") {
            // The seq is copied from the entry, since its place in the order is not fixed.
            // Everything else must match exactly, with no extra key.
            EXPECT_EQ(e, (Json{{"seq", e["seq"]}, {"ui", "Zoom"}, {"factor", 1.25}}));
            zoom_seen = true;
        }
    }
    EXPECT_TRUE(zoom_seen);
    EXPECT_TRUE(close_seen);
    // Numbers rise by exactly one, so an entry that was lost or delivered twice would show up as a
    // gap or a repeat.
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_EQ(seen[i]["seq"].get<uint64_t>(), seen[i - 1]["seq"].get<uint64_t>() + 1);

    // Messages already read are not sent again; a later one is.
    ASSERT_TRUE(c.Post("/ipc", request(4, "nope"), "text/plain"));
    auto later = stream.next();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(util::str(later[0], "script"),
              R"(window.__zeltoResolve(4, false, "Неизвестный вызов: nope"))");

    // The host is still running at this point, so it must have written its trace lines by the time
    // the answers are read.
    const std::string err = testkit::read_all(trace);
    EXPECT_NE(err.find("ipc> " + get + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("eval> " + settings_answer + "\n"), std::string::npos) << err;
    unsetenv("ZELTO_TRACE");
}

// The page still gets the CurseForge key; the trace never shows it, neither the stored one in
// the answers nor a new one in the page's message.
TEST(BridgeHost, TraceMasksTheCurseForgeKey) {
    testkit::TempEnv env;
    // Written before the host starts, so this key comes from disk and not from a message.
    testkit::write_all(env.data_dir() / "launcher.json",
                       R"({"settings": {"curseforgeApiKey": "stored-key-123"}})");
    const fs::path trace = env.tmp() / "host.err";
    setenv("ZELTO_TRACE", "1", 1);
    Host host(trace);
    // The running child has its own copy of the environment; clearing the variable now keeps it
    // from hosts that later tests start.
    unsetenv("ZELTO_TRACE");
    auto c = host.client();
    Stream stream(host);
    const std::string set =
        R"({"id":3,"ch":"settings:set","args":[{"curseforgeApiKey":"new-key-456"}]})";
    // Requests run on workers side by side: each round is answered before the next is sent, so
    // the first reading sees the stored key and the last one the new key.
    std::map<uint64_t, std::string> answers;
    const std::vector<std::vector<std::string>> rounds = {
        {request(1, "settings:get"),
         std::string(R"({"id":2,"ch":"packSettings:get","args":["p"]})")},
        {set},
        {request(4, "settings:get")}};
    for (const auto &round : rounds) {
        for (const std::string &msg : round)
            ASSERT_TRUE(c.Post("/ipc", msg, "text/plain"));
        // The total expected after this round: 2, then 3, then 4. Answers are keyed by id, so a
        // repeated one cannot make up for one that is still due.
        const size_t want = answers.size() + round.size();
        ASSERT_TRUE(stream.until([&](const Json &e) {
            if (auto [id, ok] = answer_of(e); id != 0)
                answers[id] = util::str(e, "script");
            return answers.size() == want;
        }));
    }
    EXPECT_NE(answers[1].find(R"("curseforgeApiKey":"stored-key-123")"), std::string::npos);
    EXPECT_NE(answers[3].find(R"("curseforgeApiKey":"new-key-456")"), std::string::npos);

    const std::string err = testkit::read_all(trace);
    EXPECT_EQ(err.find("stored-key-123"), std::string::npos) << err;
    EXPECT_EQ(err.find("new-key-456"), std::string::npos) << err;
    // Only the value of the key is replaced; the rest of the message must be traced character for
    // character.
    EXPECT_NE(
        err.find(R"(ipc> {"id":3,"ch":"settings:set","args":[{"curseforgeApiKey":"********"}]})"
                 "\n"),
        std::string::npos)
        << err;
    // The expected trace line is built from the answer the page received, with the key swapped for
    // the mask. An answer that holds no key must therefore appear in the trace unchanged.
    for (uint64_t id : {1, 2, 3, 4}) {
        std::string masked = answers[id];
        for (const char *key : {"stored-key-123", "new-key-456"})
            if (auto at = masked.find(key); at != std::string::npos)
                masked.replace(at, std::string(key).size(), "********");
        EXPECT_NE(err.find("eval> " + masked + "\n"), std::string::npos) << id << "\n" << err;
    }
}

// Another page in the same browser, or a DNS name rebound to 127.0.0.1, gets nothing: no
// message is taken, no answer or file is read.
TEST(BridgeHost, RefusesForeignHostsAndOrigins) {
    testkit::TempEnv env;
    Host host;
    auto c = host.client();
    const std::string own = "127.0.0.1:" + std::to_string(host.port());
    // Picks 1, or 2 if the host itself listens on 1, so it always differs from the host's port.
    const std::string other_port = "127.0.0.1:" + std::to_string(host.port() == 1 ? 2 : 1);
    struct Case {
        const char *what;
        httplib::Headers headers;
    } refused[] = {
        {"rebound name", {{"Host", "evil.example:" + std::to_string(host.port())}}},
        {"localhost", {{"Host", "localhost:" + std::to_string(host.port())}}},
        {"no port", {{"Host", "127.0.0.1"}}},
        {"other port", {{"Host", other_port}}},
        {"foreign origin", {{"Origin", "http://evil.example"}}},
        {"null origin", {{"Origin", "null"}}},
        {"other port origin", {{"Origin", "http://" + other_port}}},
        {"https origin", {{"Origin", "https://" + own}}},
    };
    for (const auto &r : refused) {
        // A message that changes settings is used because the checks after the loop look for both
        // of its possible marks: an entry in the stream and a launcher.json on disk.
        const std::string set =
            R"({"id":9,"ch":"settings:set","args":[{"theme":")" + std::string(r.what) + R"("}]})";
        auto post = c.Post("/ipc", r.headers, set, "text/plain");
        ASSERT_TRUE(post) << r.what;
        EXPECT_EQ(post->status, 403) << r.what;
        for (const char *path : {"/scripts?after=0", "/", "/bridge.js"}) {
            auto get = c.Get(path, r.headers);
            ASSERT_TRUE(get) << r.what << " " << path;
            EXPECT_EQ(get->status, 403) << r.what << " " << path;
            EXPECT_TRUE(get->body.empty()) << r.what << " " << path;
        }
    }
    // The page's own origin, and a client that sends none, are served.
    auto own_post =
        c.Post("/ipc", {{"Origin", "http://" + own}}, request(1, "settings:get"), "text/plain");
    ASSERT_TRUE(own_post);
    EXPECT_EQ(own_post->status, 204);
    Stream stream(host);
    std::vector<Json> seen;
    ASSERT_TRUE(stream.until([&](const Json &e) {
        seen.push_back(e);
        return answer_of(e).first == 1;
    }));
    // The stream is read from its very beginning, so an entry made by one of the refused posts
    // would be counted here as well.
    EXPECT_EQ(seen.size(), 1u) << "a refused message was taken";
    EXPECT_FALSE(fs::exists(env.data_dir() / "launcher.json"));
    auto index = c.Get("/", {{"Origin", "http://" + own}});
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
}

TEST(BridgeHost, WaitingLongPollAnswersAsSoonAsAMessageArrives) {
    testkit::TempEnv env;
    Host host;
    auto c = host.client();
    ASSERT_TRUE(c.Post("/ipc", R"({"ch":"win:minimize"})", "text/plain"));
    Stream stream(host);
    // Takes the first message out of the way. The cursor is now at 1 with nothing pending, so the
    // next poll really has to wait.
    ASSERT_EQ(util::str(stream.next().at(0), "ui"), "Minimize");

    std::vector<Json> batch;
    std::chrono::steady_clock::duration waited{};
    // The thread writes `batch` and `waited`, and they are read only after join(), so no lock is
    // needed.
    std::thread poller([&] {
        const auto start = std::chrono::steady_clock::now();
        batch = stream.next();
        waited = std::chrono::steady_clock::now() - start;
    });
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(c.Post("/ipc", R"({"ch":"win:drag"})", "text/plain"));
    poller.join();
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0], (Json{{"seq", 2}, {"ui", "DragWindow"}}));
    // The message is sent after 300 ms; the 50 ms of slack allows for a poller that starts its
    // clock late. A shorter wait would mean that the poll came back with nothing to deliver.
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 5s);
}

// The browser rig lays its stand-in of the preview view out from these entries.
TEST(BridgeHost, PreviewMessagesCarryTheRectangleUnderTheirKeys) {
    testkit::TempEnv env;
    Host host;
    auto c = host.client();
    ASSERT_TRUE(c.Post("/ipc",
                       R"({"ch":"win:preview","args":[{"x":8.5,"y":60,"width":340,"height":300,)"
                       R"("visible":{"x":8.5,"y":70,"width":340,"height":200}}]})",
                       "text/plain"));
    ASSERT_TRUE(c.Post("/ipc", R"({"ch":"win:preview-hide"})", "text/plain"));
    Stream stream(host);
    std::vector<Json> seen;
    ASSERT_TRUE(stream.until([&](const Json &e) {
        seen.push_back(e);
        return seen.size() == 2;
    }));
    // The inner rectangle differs from the outer one in y (70 against 60) and in height (200
    // against 300), so mixing up the two would fail. The fixed seq values 1 and 2 also demand that
    // window messages keep the order in which they were posted.
    EXPECT_EQ(
        seen[0],
        (Json{{"seq", 1},
              {"ui", "ShowPreview"},
              {"rect",
               {{"x", 8.5},
                {"y", 60.0},
                {"width", 340.0},
                {"height", 300.0},
                {"visible", {{"x", 8.5}, {"y", 70.0}, {"width", 340.0}, {"height", 200.0}}}}}}));
    EXPECT_EQ(seen[1], (Json{{"seq", 2}, {"ui", "HidePreview"}}));
}

TEST(BridgeHost, AnswersTwoThousandConcurrentRequestsEachOnce) {
    testkit::TempEnv env;
    Host host;
    constexpr uint64_t kRequests = 2000;
    constexpr uint64_t kClients = 32;

    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> post_failures{0};
    std::vector<std::thread> clients;
    for (uint64_t t = 0; t < kClients; ++t)
        clients.emplace_back([&, t] {
            auto c = host.client();
            // Client t sends t + 1 and then every 32nd id: the first one takes 1, 33, 65 and so on
            // up to 1985. No id is sent twice, and together the clients cover 1 to 2000.
            for (uint64_t id = 1 + t; id <= kRequests; id += kClients) {
                // Odd requests read the settings, even ones ask for an unknown command.
                auto r =
                    c.Post("/ipc", request(id, id % 2 ? "settings:get" : "no:such"), "text/plain");
                if (!r || r->status != 204)
                    ++post_failures;
            }
        });

    Stream stream(host);
    std::map<uint64_t, int> answers;
    std::map<uint64_t, bool> oks;
    const bool all = stream.until([&](const Json &e) {
        auto [id, ok] = answer_of(e);
        if (id == 0)
            return false;
        // Counts instead of just marking the id, so a second answer is visible as a 2. The map's
        // size still grows only with new ids, and duplicates cannot end the wait early.
        ++answers[id];
        oks[id] = ok;
        return answers.size() == kRequests;
    });
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // Joined before the ASSERT on `all`: that one returns from the test on failure, and destroying
    // a thread that is still joinable would terminate the whole process.
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(post_failures.load(), 0);
    ASSERT_TRUE(all) << answers.size() << " of " << kRequests << " answered";

    // Anything still in flight would be a second answer to one of the ids.
    auto c = host.client();
    ASSERT_TRUE(c.Post("/ipc", request(kRequests + 1, "no:such"), "text/plain"));
    ASSERT_TRUE(stream.until([&](const Json &e) {
        auto [id, ok] = answer_of(e);
        if (id != 0 && id <= kRequests)
            ++answers[id];
        return id == kRequests + 1;
    }));
    for (uint64_t id = 1; id <= kRequests; ++id) {
        EXPECT_EQ(answers[id], 1) << id;
        // Odd ids asked for the settings and must succeed; even ones named an unknown command and
        // must be answered with false.
        EXPECT_EQ(oks[id], id % 2 == 1) << id;
    }
    std::cout << "[ load ] " << kRequests << " requests from " << kClients
              << " clients answered in " << elapsed.count() << " ms\n";
    // The time goes into the test report only; no limit is put on it.
    RecordProperty("load_ms", int(elapsed.count()));
}

TEST(BridgeHost, MalformedMessagesLeaveItAnswering) {
    testkit::TempEnv env;
    Host host;

    std::vector<std::string> bad;
    const std::string megabyte(1200 * 1024, 'z');
    // Each pass adds exactly one message, so there are 1000 of them, a hundred of each of the ten
    // kinds.
    for (int i = 0; bad.size() < 1000; ++i) {
        switch (i % 10) {
        case 0:
            bad.push_back("not json at all " + std::to_string(i));
            break;
        case 1:
            bad.push_back(R"({"id":"x","ch":5,"args":{"a":1}})");
            break;
        case 2:
            bad.push_back(R"({"id":-1,"ch":["settings:get"],"args":null})");
            break;
        case 3:
            // Neither string is valid UTF-8: the first has bytes that cannot stand there, the
            // second is an encoded surrogate.
            bad.push_back("{\"id\":" + std::to_string(i) +
                          ",\"ch\":\"\xff\xfe\xc3\",\"args\":[\"\xed\xa0\x80\"]}");
            break;
        case 4:
            // Between 20004 and 20994 levels deep. A parser that recurses would need a stack frame
            // for each level.
            bad.push_back(std::string(20000 + i, '[') + std::string(20000 + i, ']'));
            break;
        case 5:
            // Here the nesting sits inside the args of a message that is otherwise well formed and
            // names a real command.
            bad.push_back(R"({"id":)" + std::to_string(i) + R"(,"ch":"settings:set","args":[)" +
                          std::string(3000, '[') + std::string(3000, ']') + "]}");
            break;
        case 6:
            // Every fifth message of this kind carries about 1.2 MB of text and an id too large
            // for a double; the others have a fractional id.
            bad.push_back(i % 50 == 6 ? R"({"id":1e999,"ch":"x","args":[")" + megabyte + "\"]}"
                                      : R"({"id":1.5,"ch":"x"})");
            break;
        case 7:
            // The length is given so that the leading NUL bytes are kept.
            bad.push_back(std::string("\0\0\0{", 4));
            break;
        case 8:
            // The id is 2^64, one more than the largest 64-bit unsigned value.
            bad.push_back(R"({"id":18446744073709551616,"ch":"settings:get","args":[1,2,3]})");
            break;
        case 9:
            // One in ten of this kind puts its invalid byte behind 1.2 MB of good text, so it
            // turns up only near the end. The others hold half of a surrogate pair as an escape.
            bad.push_back(i % 100 == 9 ? "{\"ch\":\"settings:set\",\"args\":[{\"x\":\"" + megabyte +
                                             "\xff\"}]}"
                                       : "[\"\\ud800\", {\"ch\": null}]");
            break;
        }
    }
    std::string oversized = R"({"id":77,"ch":"settings:set","args":[")";
    // 17 MiB of filler in well-formed JSON. The numbered messages above have ids that end in 3 or
    // 5, or the id 1, so an answer to 77 can only belong to this one.
    oversized.append(17u << 20, 'q');
    oversized += "\"]}";
    bad.push_back(oversized);

    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 8; ++t)
        senders.emplace_back([&] {
            auto c = host.client();
            // The shared counter hands each index to one thread only; a thread stops when it draws
            // one past the end.
            for (size_t i = next++; i < bad.size(); i = next++) {
                auto r = c.Post("/ipc", bad[i], "text/plain");
                // Broken messages get a 204 as well, because the reply does not depend on what the
                // body says.
                if (!r || r->status != 204)
                    ++failures;
            }
        });
    for (auto &t : senders)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(host.alive());

    auto c = host.client();
    ASSERT_TRUE(c.Post("/ipc", request(424242, "settings:get"), "text/plain"));
    Stream stream(host);
    bool refused_oversized = false, answered = false;
    // Long messages are read on their own workers: the refusal may come after the answer.
    stream.until([&](const Json &e) {
        // Every script the host hands out is valid UTF-8 JSON text (the stream parsed).
        if (util::str(e, "script").rfind("window.__zeltoResolve(77, false, ", 0) == 0)
            refused_oversized = true;
        auto [id, ok] = answer_of(e);
        answered = answered || (id == 424242 && ok);
        return answered && refused_oversized;
    });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(refused_oversized);
    // Asked again because a 204 does not mean that a message has been read: the long ones may
    // still have been in work at the first check.
    EXPECT_TRUE(host.alive());
    auto index = c.Get("/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
}

} // namespace

TEST(BridgeHost, FileDialogsTakeTheAnswersTheTestQueued) {
    testkit::TempEnv env;
    const fs::path picked = env.root() / "picked";
    fs::create_directories(picked / "config");
    Host host;
    auto c = host.client();
    Stream stream(host);
    // Queued before any dialog is asked for, so the host finds the answer ready when the request
    // opens one.
    auto queued = c.Post("/dialog", Json{{"path", picked.string()}}.dump(), "application/json");
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->status, 204);
    // The path has to be there and be a string or null; anything else is turned down with a 400.
    for (const char *bad : {"{}", "[]", R"({"path":3})", "not json"}) {
        auto r = c.Post("/dialog", bad, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << bad;
    }
    ASSERT_TRUE(c.Post("/ipc", request(1, "port:inspect"), "text/plain"));
    // This may reach the host before request 1 has opened its dialog. That does no harm, because
    // the picked folder was queued earlier and is used up first.
    ASSERT_TRUE(c.Post("/dialog", R"({"path":null})", "application/json"));
    Json dialog;
    std::string answer;
    ASSERT_TRUE(stream.until([&](const Json &e) {
        if (util::str(e, "ui") == "FileDialog")
            dialog = e["dialog"];
        if (answer_of(e).first == 1)
            answer = util::str(e, "script");
        // Stops at the answer, so the FileDialog entry has to come before it in the stream, or
        // `dialog` stays empty and the checks below fail.
        return !answer.empty();
    }));
    EXPECT_EQ(dialog["title"], "Папка сборки другого лаунчера");
    EXPECT_EQ(dialog["folder"], true);
    EXPECT_NE(answer.find(R"("launcher":"Папка")"), std::string::npos) << answer;
    // The queued null cancels the next one; with nothing queued a dialog is cancelled too.
    for (uint64_t id : {2, 3}) {
        ASSERT_TRUE(c.Post("/ipc", request(id, "port:archive"), "text/plain"));
        std::string cancelled;
        ASSERT_TRUE(stream.until([&](const Json &e) {
            if (answer_of(e).first == id)
                cancelled = util::str(e, "script");
            return !cancelled.empty();
        }));
        // Cancelling is not an error: the call succeeds with true and hands the page a null, the
        // same for the queued null (id 2) as for the empty queue (id 3).
        EXPECT_EQ(cancelled, "window.__zeltoResolve(" + std::to_string(id) + ", true, null)");
    }
}
