// Self-update against a fake feed and a fake file server on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "api/dispatch.h"
#include "api/update_commands.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "support/fake_server.h"
#include "support/recorder.h"
#include "support/temp_env.h"
#include "update/update.h"
#include "util/base64.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::Json;

// These two prefixes are the keys that point_feeds maps to the fake servers. What follows the
// prefix in a feed address becomes the path there, so kFeedPath and kMirrorPath must match the
// rest of the configured addresses.
const std::string kFeedHost = "https://files.zelto.su/";
const std::string kMirrorHost = "https://raw.githubusercontent.com/zelto-launcher/zelto/main/";
const std::string kFeedPath = "/launcher/latest.yml";
const std::string kMirrorPath = "/launcher/mirror/latest.yml";
// The same text is expected for a body that does not match its hash and for a feed whose hash is
// empty.
constexpr const char *kDamaged = "Скачанное обновление повреждено, попробуйте ещё раз";

// Encodes the raw digest, not its hex form, because that is how the feed carries it. The 64 bytes
// become 88 characters ending in "==".
std::string sha512_base64(const std::string &bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha512(), nullptr);
    return util::base64_encode(std::string_view(reinterpret_cast<char *>(md), len));
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Two calls with
// different sizes therefore share their beginning.
std::string random_bytes(size_t n) {
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(gen());
    return s;
}

// Puts a nested sha512 line ahead of the top-level one. A reader that ignored indentation would
// pick up "nested", and every good download built from this feed would then fail its hash check.
// The real hash is in single quotes, which the reader has to strip.
std::string feed(const std::string &version, const std::string &path, const std::string &sha) {
    return fmt::format(
        "version: {}\nfiles:\n  - url: x\n    sha512: nested\npath: {}\nsha512: '{}'\n"
        "releaseDate: '2026-01-01T00:00:00.000Z'\n",
        version, path, sha);
}

// An answer without Content-Length: the body ends when the connection closes.
class NoLengthServer {
  public:
    // Binds with port 0, so the kernel picks a free port, and getsockname reads it back for url().
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns.
    explicit NoLengthServer(std::string body) : body_(std::move(body)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Serves a single connection and then ends; a second request would get no answer. The
        // thread reads body_ through this, so the object must stay in place until the destructor
        // has joined it.
        thread_ = std::thread([this] {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            std::string req;
            char buf[4096];
            // The request head may arrive in several pieces, so reading goes on until the blank
            // line that ends it, or until the client closes or an error occurs.
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0)
                    break;
                req.append(buf, static_cast<size_t>(n));
            }
            // With no Content-Length, the client learns that the body is complete only when the
            // connection is closed after the write loop.
            const std::string out = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body_;
            // One write may take just part of the data, so the loop continues from the first
            // unsent byte.
            for (size_t at = 0; at < out.size();) {
                const ssize_t n = ::write(c, out.data() + at, out.size() - at);
                if (n <= 0)
                    break;
                at += static_cast<size_t>(n);
            }
            ::close(c);
        });
    }
    // Shutting the listening socket down wakes a thread still blocked in accept4 when no client
    // ever came; it then sees a negative descriptor and returns. Without that the join could wait
    // forever, and destroying an unjoined std::thread would terminate the program.
    ~NoLengthServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url(const std::string &path) const {
        return fmt::format("http://127.0.0.1:{}{}", port_, path);
    }

  private:
    std::string body_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Runs the real update commands against three loopback servers: the primary feed, the mirror and
// the installer files. Update state and the busy mark live outside the fixture, so TearDown has to
// put both back before the next test starts.
class Update : public ::testing::Test {
  protected:
    void SetUp() override { point_feeds(feed_server.url("/"), mirror_server.url("/")); }
    // The order matters: background work must have finished before the state is reset, or it could
    // write its result into the next test's state. The busy mark is released here because the test
    // that takes it does not give it back.
    void TearDown() override {
        EXPECT_TRUE(update::testing::wait_idle(10s));
        update::testing::reset_state();
        api::release_busy();
    }

    // The mapping is written first and then reloaded so that it takes effect. A test may call this
    // again to move a feed elsewhere after SetUp.
    void point_feeds(const std::string &primary, const std::string &mirror) {
        testkit::write_endpoints(env.root(), {{kFeedHost, primary}, {kMirrorHost, mirror}});
        net::reload_endpoints_for_tests();
    }

    // The command merely starts the check, so its own answer would still say "checking". The state
    // is read after the background work is idle, which makes the returned value the outcome.
    Json check() {
        auto r = api::cmd_update_check(Json());
        EXPECT_TRUE(r.ok());
        EXPECT_TRUE(update::testing::wait_idle(10s));
        return api::update_state_json();
    }

    // A release of `body` on the file server, found by a check.
    void offer(const std::string &body, testkit::Reply reply) {
        // The hash in the feed is computed from body, while reply decides what is really sent, so
        // a caller can make the two disagree. The route leaves out the "?sig=1" that the feed
        // address carries.
        files.route("/dl/zelto-setup.bin", std::move(reply));
        feed_server.route(kFeedPath,
                          testkit::Reply::ok(feed("0.6.0", files.url("/dl/zelto-setup.bin?sig=1"),
                                                  sha512_base64(body))));
        // A failed ASSERT leaves this helper but not the test that called it, so the caller would
        // carry on and fail later as well.
        ASSERT_EQ(util::str(check(), "status"), "available");
    }

    // A successful result means that the command was accepted, not that the file arrived. A failed
    // fetch or a wrong hash shows up in the returned state, as status "error".
    Json download() {
        EXPECT_TRUE(api::cmd_update_download(Json()).ok());
        EXPECT_TRUE(update::testing::wait_idle(20s));
        return api::update_state_json();
    }

    // Finds the folders by the start of their names; rfind with position 0 can match nowhere but
    // at the beginning. An empty result is how tests show that a failed download was cleaned up.
    std::vector<fs::path> download_dirs() const {
        std::vector<fs::path> out;
        for (auto &e : fs::directory_iterator(env.tmp()))
            if (e.path().filename().string().rfind("zelto-launcher-update-", 0) == 0)
                out.push_back(e.path());
        return out;
    }

    // Members are destroyed in reverse order, so the environment with its temporary folders
    // outlives the servers and the recorder. All of them exist before SetUp asks the servers for
    // their addresses.
    testkit::TempEnv env;
    testkit::FakeServer feed_server, mirror_server, files;
    testkit::UiRecorder rec;
};

TEST(UpdateFeed, ReadsKeysOnlyAtTheStartOfALine) {
    struct Case {
        const char *text;
        const char *key;
        // No value means that the key is absent at the start of a line; an empty string means that
        // it is there with nothing after it. For "sha512:\npath: x" the result is empty and must
        // not run on into the next line.
        std::optional<std::string> value;
    } cases[] = {
        {"version: 1.2.3\n", "version", "1.2.3"},
        {"version:1.2.3", "version", "1.2.3"},
        {"files:\n  - sha512: nested\n    size: 1\n", "sha512", std::nullopt},
        {"  sha512: indented\nsha512: top\n", "sha512", "top"},
        {"sha512:\npath: x\n", "sha512", ""},
        {"sha512:   \r\n", "sha512", ""},
        {"path: 'abc'\n", "path", "abc"},
        {"path: ''quoted twice''\n", "path", "quoted twice"},
        {"path: \"abc\"\n", "path", "\"abc\""},
        {"version: 0.6.0\r\npath: x\r\n", "version", "0.6.0"},
        {"version : 1\n", "version", std::nullopt},
        {"versions: 2\nversion: 1\n", "version", "1"},
        {"version: 1\nversion: 2\n", "version", "1"},
        {"path: https://h/a: b \n", "path", "https://h/a: b"},
        {"", "version", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(update::read_yml_key(c.text, c.key), c.value);
    }
}

TEST(UpdateFeed, RealElectronBuilderFeedReadsTopLevelValues) {
    const std::string text = testkit::read_all(testkit::fixture("electron-builder_latest.yml"));
    EXPECT_EQ(update::read_yml_key(text, "version"), "1.0.4");
    EXPECT_EQ(update::read_yml_key(text, "path"), "分散信-安装包-1.0.4.exe");
    EXPECT_EQ(
        update::read_yml_key(text, "sha512"),
        "ODIhIrNq/l3vOzM2FhaINkBMKAuTVEdaS4KEmuODBtzbRWqxs24lzCkQEUz7hUWXh9LbWEDWFiwDXoQlblgHfg==");
    // The time contains colons of its own, so the value has to run to the end of the line.
    EXPECT_EQ(update::read_yml_key(text, "releaseDate"), "2026-10-18T07:27:45.189Z");
    EXPECT_EQ(update::read_yml_key(text, "url"), std::nullopt) << "only nested";
}

TEST(UpdateFeed, PercentIsWholeAndWithinBoundsForLargeFiles) {
    const uint64_t mb = 1024 * 1024;
    struct Case {
        uint64_t received, total;
        // No value stands for an unknown total, which is passed as 0. It differs from 0 percent,
        // where the total is known and nothing has arrived.
        std::optional<int> percent;
    } cases[] = {
        {0, 0, std::nullopt},
        {100, 0, std::nullopt},
        {0, 100, 0},
        {1, 3, 33},
        {99, 100, 99},
        {100, 100, 100},
        {45 * mb, 90 * mb, 50},
        {43 * mb, 43 * mb, 100},
        {3000 * mb, 4000 * mb, 75},
        {200, 100, 100},
        {(1ull << 40), 1, 100},
    };
    // Percentages round down: 1 of 3 gives 33. The megabyte rows need 64-bit arithmetic, since 43
    // MB is 45088768 bytes and a hundred times that no longer fits in 32 bits. More bytes than
    // announced are capped at 100, and the cap must come before narrowing to int, as the row with
    // 1 << 40 shows.
    for (const Case &c : cases) {
        SCOPED_TRACE(fmt::format("{}/{}", c.received, c.total));
        EXPECT_EQ(update::download_percent(c.received, c.total), c.percent);
    }
}

TEST(UpdateFeed, InstallerNameIsOneSafeEntry) {
    const std::pair<const char *, const char *> cases[] = {
        {"https://h/dl/zelto-setup-0.6.0.AppImage", "zelto-setup-0.6.0.AppImage"},
        {"https://h/dl/setup.bin?token=a/b#part/2", "setup.bin"},
        {"https://h/dl/setup.bin#x?y", "setup.bin"},
        {"https://h/dl/", "zelto-launcher-setup"},
        {"https://h/dl/..", "zelto-launcher-setup"},
        {"https://h/dl/a:b", "zelto-launcher-setup"},
        {"https://h/dl/a\\..\\b", "zelto-launcher-setup"},
        {"https://h/dl/a\tb", "zelto-launcher-setup"},
        {"setup", "setup"},
        {"", "zelto-launcher-setup"},
    };
    // The query and fragment have to be cut off before the last slash is looked for; otherwise
    // "setup.bin?token=a/b#part/2" would yield "2". An empty segment, "..", or a name with a
    // colon, backslash or control character is replaced as a whole by the fallback name, not
    // repaired.
    for (auto [url, name] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(update::installer_file_name(url), name);
    }
}

TEST_F(Update, StateStartsIdleWithKeysInOrder) {
    auto r = api::dispatch("update:state", Json());
    ASSERT_TRUE(r.ok());
    // Comparing the text, not the parsed object, also fixes the key order and the "0.0" form of
    // percent. The current version 0.5.0 seen here is what the feed versions in the other tests
    // are measured against.
    EXPECT_EQ(util::dump_compact(*r),
              R"({"status":"idle","current":"0.5.0","version":null,"percent":0.0,"error":""})");
}

TEST_F(Update, CheckComparesTheFeedVersionWithOurs) {
    // An older feed version counts as "latest", so no downgrade is offered, and a pre-release such
    // as 1.0.0-beta.2 does count as newer than 0.5.0. The null in shown means that a release which
    // is not newer is not reported.
    struct Case {
        const char *version;
        const char *status;
        Json shown;
    } cases[] = {
        {"0.5.0", "latest", Json()},
        {"0.4.9", "latest", Json()},
        {"0.5.1", "available", "0.5.1"},
        {"1.0.0-beta.2", "available", "1.0.0-beta.2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        // Needed for each row because a release found earlier stays in the state; the version of
        // one row could otherwise appear in the next.
        update::testing::reset_state();
        rec.clear();
        feed_server.route(kFeedPath,
                          testkit::Reply::ok(feed(c.version, "https://h/x", "aGFzaA==")));
        auto first = api::dispatch("update:check", Json());
        ASSERT_TRUE(first.ok());
        EXPECT_EQ(util::str(*first, "status"), "checking");
        ASSERT_TRUE(update::testing::wait_idle(10s));
        const Json s = api::update_state_json();
        EXPECT_EQ(util::str(s, "status"), c.status);
        EXPECT_EQ(util::member(s, "version"), c.shown);
        EXPECT_EQ(util::str(s, "error"), "");
        auto events = rec.events("update");
        // One check gives exactly two events: the start, and an outcome equal to the state that
        // can be queried afterwards.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(util::str(events[0], "status"), "checking");
        EXPECT_EQ(events[1], s);
    }
    // As long as the primary answers, the mirror is not asked at all, whatever version the answer
    // holds.
    EXPECT_EQ(mirror_server.hits(kMirrorPath), 0u);
}

TEST_F(Update, LatestAfterAvailableKeepsTheKnownRelease) {
    // The two replies are served in turn, one for each check: first a newer release, then our own
    // version.
    feed_server.route(kFeedPath, {testkit::Reply::ok(feed("0.7.0", "https://h/x", "aA==")),
                                  testkit::Reply::ok(feed("0.5.0", "https://h/x", "aA=="))});
    EXPECT_EQ(util::str(check(), "status"), "available");
    const Json s = check();
    EXPECT_EQ(util::str(s, "status"), "latest");
    // The status follows the second answer, but the version still names the release from the first
    // one.
    EXPECT_EQ(util::str(s, "version"), "0.7.0");
}

// The switch to the mirror happens within a single check, so the caller sees one outcome and does
// not have to ask again.
TEST_F(Update, MirrorServesWhenThePrimaryIsDown) {
    // Port 1 on loopback refuses at once.
    point_feeds("http://127.0.0.1:1/", mirror_server.url("/"));
    mirror_server.route(kMirrorPath, testkit::Reply::ok(feed("0.6.0", "https://h/x", "aA==")));
    const Json s = check();
    EXPECT_EQ(util::str(s, "status"), "available");
    EXPECT_EQ(util::str(s, "error"), "") << "the primary's failure is not shown";
    EXPECT_EQ(mirror_server.hits(kMirrorPath), 1u);
}

TEST_F(Update, BothFeedsDownShowTheMirrorsError) {
    // The two feeds fail in different ways, 500 and 404, so the text of the error tells which
    // failure was kept.
    feed_server.route(kFeedPath, testkit::Reply::with_status(500));
    const Json s = check(); // the mirror has no route: 404
    EXPECT_EQ(util::str(s, "status"), "error");
    // The expected address comes from the loaded endpoints because the mirror now points to a
    // loopback port chosen at run time.
    EXPECT_EQ(util::str(s, "error"), "HTTP 404: " + net::endpoints().update_feed_mirror_url);
    EXPECT_EQ(feed_server.hits(kFeedPath), 1u) << "one attempt, no retry";
    auto events = rec.events("update");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), s);
}

TEST_F(Update, FeedWithoutATopLevelKeyIsUnreadable) {
    // In turn: sha512 present but nested, version missing, and no feed at all although the server
    // answered 200.
    const char *feeds[] = {
        "version: 0.6.0\npath: https://h/x\nfiles:\n  - sha512: abc\n",
        "path: https://h/x\nsha512: abc\n",
        "<html>not a feed</html>",
    };
    for (const char *text : feeds) {
        SCOPED_TRACE(text);
        update::testing::reset_state();
        feed_server.route(kFeedPath, testkit::Reply::ok(text));
        const Json s = check();
        EXPECT_EQ(util::str(s, "status"), "error");
        // This is the reading error and not the 404 that the mirror, which has no route here,
        // would give.
        EXPECT_EQ(util::str(s, "error"), "Не удалось прочитать latest.yml");
    }
}

TEST_F(Update, GoodDownloadReportsProgressAndBecomesReady) {
    const std::string body = random_bytes(300 * 1024);
    offer(body, testkit::Reply::ok(body));
    // Drops the events of the check made by offer, so the first one left belongs to the download.
    rec.clear();
    const Json s = download();
    EXPECT_EQ(util::str(s, "status"), "ready");
    EXPECT_EQ(util::member(s, "percent"), 100.0);

    auto events = rec.events("update");
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(util::str(events.front(), "status"), "downloading");
    EXPECT_EQ(util::member(events.front(), "percent"), 0.0);
    double last = 0;
    // Skips the first event, the start at 0 percent, and the last, which is "ready". Those between
    // must rise strictly in whole steps and end at 100 before the state becomes ready.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(util::str(events[i], "status"), "downloading");
        const double p = util::member(events[i], "percent").get<double>();
        EXPECT_GT(p, last) << "reported only when the whole percent changes";
        EXPECT_LE(p, 100);
        EXPECT_EQ(p, static_cast<int>(p));
        last = p;
    }
    EXPECT_EQ(last, 100);
    EXPECT_EQ(events.back(), s);

    // One private folder holding the installer under the address's last segment, no query.
    auto dirs = download_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    // Read, write and search rights for the owner and none for anybody else, that is mode 0700.
    EXPECT_EQ(fs::status(dirs[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(testkit::read_all(dirs[0] / "zelto-setup.bin"), body);
    // Exactly one entry, so no partial or temporary file is left beside the installer.
    EXPECT_EQ(std::distance(fs::directory_iterator(dirs[0]), fs::directory_iterator()), 1);
}

TEST_F(Update, OneFlippedByteLeavesNothingToInstall) {
    const std::string body = random_bytes(100 * 1024);
    // The feed carries the hash of the intact body while the server sends altered bytes, so the
    // fetch itself succeeds and only the hash comparison can catch it.
    offer(body, testkit::Reply::wrong_bytes(body));
    const Json s = download();
    EXPECT_EQ(util::str(s, "status"), "error");
    EXPECT_EQ(util::str(s, "error"), kDamaged);
    EXPECT_TRUE(download_dirs().empty()) << "no file and no folder left";
    // A failed download must not leave anything that install would accept; it answers as if
    // nothing had been downloaded.
    auto r = api::dispatch("update:install", Json());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Обновление ещё не скачано");
}

TEST_F(Update, FeedWithAnEmptyHashNeverYieldsAnInstaller) {
    const std::string body = random_bytes(1000);
    files.route("/dl/zelto-setup.bin", testkit::Reply::ok(body));
    // The key is present with an empty value, so the feed counts as readable and the check reports
    // a release. The refusal comes at download time, when no body can match an empty hash.
    feed_server.route(kFeedPath,
                      testkit::Reply::ok(feed("0.6.0", files.url("/dl/zelto-setup.bin"), "")));
    ASSERT_EQ(util::str(check(), "status"), "available");
    const Json s = download();
    EXPECT_EQ(util::str(s, "status"), "error");
    EXPECT_EQ(util::str(s, "error"), kDamaged);
    EXPECT_TRUE(download_dirs().empty());
}

TEST_F(Update, FailedFetchOfTheInstallerIsAnError) {
    const std::string body = random_bytes(1000);
    offer(body, testkit::Reply::with_status(503));
    const Json s = download();
    EXPECT_EQ(util::str(s, "status"), "error");
    // The message holds the full address with its query, unlike the file name on disk, from which
    // the query is removed.
    EXPECT_EQ(util::str(s, "error"), "HTTP 503: " + files.url("/dl/zelto-setup.bin?sig=1"));
    EXPECT_TRUE(download_dirs().empty());
}

TEST_F(Update, BodyWithoutContentLengthDownloadsWithoutProgress) {
    const std::string body = random_bytes(200 * 1024);
    // Declared inside the test, so it must outlive the download; download() waits for the work to
    // end before the server is destroyed.
    NoLengthServer raw(body);
    feed_server.route(
        kFeedPath, testkit::Reply::ok(feed("0.6.0", raw.url("/setup.bin"), sha512_base64(body))));
    ASSERT_EQ(util::str(check(), "status"), "available");
    rec.clear();
    const Json s = download();
    EXPECT_EQ(util::str(s, "status"), "ready");
    auto events = rec.events("update");
    ASSERT_EQ(events.size(), 2u) << "start and end only";
    // Without a total there is nothing to compute a percentage from, so it stays at 0 even when
    // the status is "ready". Status, not percent, tells that the download is complete.
    EXPECT_EQ(util::member(events[1], "percent"), 0.0);
    auto dirs = download_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(testkit::read_all(dirs[0] / "setup.bin"), body);
}

TEST_F(Update, WhileDownloadingChecksAndDownloadsChangeNothing) {
    const std::string body = random_bytes(256 * 1024);
    // The body goes out as eight pieces of 32 KB with 100 ms between them. That leaves the
    // transfer still running after the 150 ms sleep below, which the rest of the test depends on.
    offer(body, testkit::Reply::slow(body, 32 * 1024, 100ms));
    ASSERT_TRUE(api::cmd_update_download(Json()).ok());
    std::this_thread::sleep_for(150ms);

    // Taken after the check in offer, so any later rise means that a check reached the server.
    const size_t feed_hits = feed_server.hits(kFeedPath);
    auto during = api::cmd_update_check(Json());
    ASSERT_TRUE(during.ok());
    // The command answers with the running state instead of starting a check or failing.
    EXPECT_EQ(util::str(*during, "status"), "downloading");
    ASSERT_TRUE(api::cmd_update_download(Json()).ok());
    EXPECT_TRUE(update::testing::wait_idle(20s));

    const Json s = api::update_state_json();
    EXPECT_EQ(util::str(s, "status"), "ready") << "the second download did not disturb the first";
    EXPECT_EQ(feed_server.hits(kFeedPath), feed_hits);
    // A single hit shows that the second download command neither restarted the fetch nor queued
    // another one.
    EXPECT_EQ(files.hits("/dl/zelto-setup.bin"), 1u);
    auto dirs = download_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(testkit::read_all(dirs[0] / "zelto-setup.bin"), body);

    // Once ready, neither a check nor a download starts anything.
    rec.clear();
    EXPECT_EQ(util::str(*api::cmd_update_check(Json()), "status"), "ready");
    ASSERT_TRUE(api::cmd_update_download(Json()).ok());
    // Work started by mistake would run in the background, so the test waits before it counts hits
    // and events.
    EXPECT_TRUE(update::testing::wait_idle(5s));
    EXPECT_EQ(files.hits("/dl/zelto-setup.bin"), 1u);
    EXPECT_EQ(feed_server.hits(kFeedPath), feed_hits);
    EXPECT_TRUE(rec.events("update").empty());
}

TEST_F(Update, DownloadWithoutAKnownReleaseDoesNothing) {
    // A download with no release known is a successful call with a null result, not an error, and
    // it leaves both state and events untouched.
    auto r = api::dispatch("update:download", Json());
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(update::testing::wait_idle(5s));
    EXPECT_EQ(util::str(api::update_state_json(), "status"), "idle");
    EXPECT_TRUE(rec.events("update").empty());
}

// A stand-in installer that writes the arguments it was started with, one a line.
std::string recording_installer(const fs::path &record) {
    // The script writes to a ".tmp" name and then renames it, so the record appears under its
    // final name with its content complete. Without this, wait_for_file could see a half-written
    // file. The path stands in single quotes in the script and so must not contain one.
    return fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > '{0}.tmp' && mv '{0}.tmp' '{0}'\n",
                       record.string());
}

// Looks for the file before looking at the clock, so a file that is already there counts even with
// a zero timeout. The steady clock keeps the deadline independent of changes to the system time.
bool wait_for_file(const fs::path &p, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(p)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST_F(Update, InstallWhileTheGameRunsIsRefused) {
    const fs::path record = env.root() / "args.txt";
    const std::string body = recording_installer(record);
    offer(body, testkit::Reply::ok(body));
    ASSERT_EQ(util::str(download(), "status"), "ready");
    // Takes the mark that a running game would hold. Install has to refuse although the download
    // is ready; TearDown releases the mark.
    ASSERT_TRUE(api::acquire_busy().ok());
    auto r = api::dispatch("update:install", Json());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Закройте игру перед обновлением лаунчера");
    // The installer would run as a separate process, so its absence can only be shown by waiting a
    // while for its record.
    EXPECT_FALSE(wait_for_file(record, 500ms)) << "the installer was not started";
}

TEST_F(Update, InstallStartsTheInstallerWithItsSwitchesAndEndsTheProgram) {
    const fs::path record = env.root() / "args.txt";
    const std::string body = recording_installer(record);
    offer(body, testkit::Reply::ok(body));
    ASSERT_EQ(util::str(download(), "status"), "ready");
    // The statement runs in a child process, so the exit ends that child and the test goes on
    // here. The record and the installer are on disk and can be checked from this side.
    EXPECT_EXIT((void)api::dispatch("update:install", Json()), ::testing::ExitedWithCode(0), "");
    // The installer may still be running after the program that started it has ended, hence the
    // wait.
    ASSERT_TRUE(wait_for_file(record, 10s));
    EXPECT_EQ(testkit::read_all(record), "/S\n--updated\n--force-run\n");
    auto dirs = download_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    // The file needs the execute right to be started at all, and nobody but the owner has any
    // right to it.
    EXPECT_EQ(fs::status(dirs[0] / "zelto-setup.bin").permissions() & fs::perms::all,
              fs::perms::owner_all);
}

TEST_F(Update, InstallerThatCannotStartIsReported) {
    std::string body = random_bytes(4096);
    // With a zero first byte the file has neither an ELF header nor a "#!" line, so the system
    // refuses to execute it. Its hash still matches, because offer computes it from the changed
    // body.
    body[0] = 0; // no program format the system knows
    offer(body, testkit::Reply::ok(body));
    ASSERT_EQ(util::str(download(), "status"), "ready");
    auto r = api::dispatch("update:install", Json());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Не удалось запустить установщик: Exec format error");
    // A failed start comes back as an error instead of ending the program, and the state stays
    // ready so that install can be called again.
    EXPECT_EQ(util::str(api::update_state_json(), "status"), "ready") << "still installable";
}

} // namespace
