/*
 * Runs file downloads against the fixture's scripted local server and judges them by four things:
 * the bytes on disk, the requests the server saw, the pauses the sleeper recorded and the progress
 * deltas. The rule behind nearly all the tests is that a body is received under a ".part" name and
 * takes the final name only once its checks pass, so a failure leaves an older file untouched. A
 * route given several replies serves them one per request and then repeats the last. Hits and
 * waits add up over a whole test, so loops use separate paths or compare only the waits added
 * since a saved count. Hooks and time-outs set through the "for_tests" functions change how later
 * downloads in the same test behave.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>

#include "net/download.h"
#include "net_fixture.h"
#include "support/temp_env.h"
#include "util/base64.h"
#include "util/hex.h"

using namespace std::chrono_literals;
using nettest::ms;
using nettest::sha1_hex;
using testkit::Reply;
namespace fs = std::filesystem;

namespace {

// Records every progress call of a download.
struct Deltas {
    // Guards calls inside fn and sum. The tests also read calls directly, without the lock, which
    // relies on the download having returned and making no further progress calls.
    std::mutex mu;
    std::vector<int64_t> calls;
    // Static, so that it fits the plain function pointer and context pair that net::download
    // takes. The context must be the address of a Deltas, because the cast below checks nothing.
    static void fn(void *ctx, int64_t d) {
        auto *self = static_cast<Deltas *>(ctx);
        std::lock_guard lk(self->mu);
        self->calls.push_back(d);
    }
    // Received bytes come in as positive deltas and a failed attempt is undone by a negative one,
    // so the sum is what still counts: the body size after a success, 0 after a failure.
    int64_t sum() {
        std::lock_guard lk(mu);
        int64_t s = 0;
        for (auto d : calls)
            s += d;
        return s;
    }
};

class DownloadTest : public nettest::NetTest {
  protected:
    // Rounds of a loop that reuse one name share one file, so such a test has to remove or rewrite
    // it before the next round for the result to mean anything.
    fs::path target(const std::string &name = "client.jar") {
        return env.root() / "game" / "versions" / name;
    }
    // The suffix goes after the full name, so client.jar is looked for as client.jar.part. The
    // working file must be gone after a success and after a refusal alike.
    static bool no_part(const fs::path &t) { return !fs::exists(t.string() + ".part"); }
};

// Accepts the caller's own query followed by r= and at least 13 digits. With before "v=2&", the
// query "v=2&r=1234567890123" passes, while "v=2" alone or "r=1234567890123" does not.
bool is_cache_buster(const std::string &query, const std::string &before) {
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    if (query.rfind(before + "r=", 0) != 0)
        return false;
    // The 2 skips "r=": the digits start at index 2 for an empty before and at index 6 for "v=2&".
    std::string digits = query.substr(before.size() + 2);
    return digits.size() >= 13 && digits.find_first_not_of("0123456789") == std::string::npos;
}

// The first four rounds must all succeed on the first request; the final part covers a body for
// which no hash is known.
TEST_F(DownloadTest, StreamsIntoPlaceWithAnyFormOfExpectedHash) {
    const std::string body = nettest::random_bytes(300000);
    std::string lower = sha1_hex(body), upper = lower;
    // Hex digits are ASCII, so the char handed to toupper is never negative.
    for (auto &c : upper)
        c = static_cast<char>(std::toupper(c));
    // The same digest in either case must match, and a missing one must not stop the download.
    const std::optional<std::string> expectations[] = {lower, upper, std::nullopt, ""};
    server.route("/f/client.jar", Reply::ok(body));
    int n = 0;
    for (auto &expected : expectations) {
        SCOPED_TRACE(expected.value_or("<none>"));
        // The counter gives each round its own file, c0.jar to c3.jar, so a file left by one round
        // cannot satisfy the read in the next.
        fs::path t = target("c" + std::to_string(n++) + ".jar");
        Deltas d;
        auto s = net::download(server.url("/f/client.jar"), t, expected, Deltas::fn, &d);
        ASSERT_TRUE(s.ok()) << s.error();
        EXPECT_EQ(testkit::read_all(t), body);
        EXPECT_TRUE(no_part(t));
        EXPECT_EQ(d.sum(), static_cast<int64_t>(body.size()));
        // Progress has to come in steps of at most 64 KiB, so the 300000 bytes need at least five
        // calls; one single report at the end would fail here.
        for (auto c : d.calls)
            EXPECT_LE(c, 65536);
    }
    // The count covers the whole loop: four rounds with one request each. Together with the empty
    // list of waits it shows that no form of the hash caused a retry.
    EXPECT_EQ(server.hits("/f/client.jar"), 4u);
    EXPECT_TRUE(sleeper.waits().empty());
    // The empty expected text means no check: a different body is still accepted.
    server.route("/f/other.jar", Reply::ok("other"));
    ASSERT_TRUE(
        net::download(server.url("/f/other.jar"), target("o.jar"), "", nullptr, nullptr).ok());
    EXPECT_EQ(testkit::read_all(target("o.jar")), "other");
}

TEST_F(DownloadTest, EmptyBodyMakesAnEmptyFile) {
    server.route("/f/empty", Reply::ok(""));
    // The expected text is the SHA-1 of zero bytes, so the hash check really runs here. The file
    // must also appear although no chunk of a body ever arrives to be written.
    ASSERT_TRUE(net::download(server.url("/f/empty"), target("empty.txt"),
                              "da39a3ee5e6b4b0d3255bfef95601890afd80709", nullptr, nullptr)
                    .ok());
    EXPECT_TRUE(fs::exists(target("empty.txt")));
    EXPECT_EQ(fs::file_size(target("empty.txt")), 0u);
}

// A file download retries a 404, while net::get_json gives up on one after a single request. The
// retries change the query, so that a cache on the way cannot repeat its stored answer.
TEST_F(DownloadTest, NotFoundIsRetriedFiveTimesWithCacheBusting) {
    const std::pair<std::string, std::string> cases[] = {{"/f/a.bin", ""},
                                                         {"/f/q.bin?v=2", "v=2&"}};
    for (auto &[path, prefix] : cases) {
        SCOPED_TRACE(path);
        // The server keeps routes by path without the query. For "/f/a.bin" find returns npos and
        // substr keeps the whole text; "/f/q.bin?v=2" becomes "/f/q.bin".
        std::string plain = path.substr(0, path.find('?'));
        server.route(plain, Reply::with_status(404));
        // The sleeper keeps the waits of both rounds, so the comparison below starts from this
        // count.
        size_t before = sleeper.waits().size();
        Deltas d;
        auto s = net::download(server.url(path), target("a.bin"), std::nullopt, Deltas::fn, &d);
        ASSERT_FALSE(s.ok());
        EXPECT_NE(s.error().find("404"), std::string::npos) << s.error();
        auto reqs = server.requests(plain);
        ASSERT_EQ(reqs.size(), 5u);
        // The first attempt sends the caller's query unchanged: "v=2&" without its last character
        // is "v=2".
        EXPECT_EQ(reqs[0].query, prefix.empty() ? "" : prefix.substr(0, prefix.size() - 1));
        for (size_t i = 1; i < 5; ++i)
            EXPECT_TRUE(is_cache_buster(reqs[i].query, prefix)) << reqs[i].query;
        auto waits = sleeper.waits();
        // Five attempts have four pauses between them, growing by a second; there is none after
        // the last.
        EXPECT_EQ(std::vector(waits.begin() + before, waits.end()), ms({1000, 2000, 3000, 4000}));
        EXPECT_FALSE(fs::exists(target("a.bin")));
        EXPECT_TRUE(no_part(target("a.bin")));
        // The answer of an error status is not reported as progress, so there is nothing to take
        // back either.
        EXPECT_TRUE(d.calls.empty());
    }
}

// The hash can be judged only when the whole body is in, so all bytes are reported first and then
// withdrawn, and the old file must survive because the check comes before the rename.
TEST_F(DownloadTest, HashMismatchNamesTheFileAndUndoesTheAttempt) {
    const std::string body = nettest::random_bytes(100000);
    const std::string got = sha1_hex(body).substr(0, 8);
    server.route("/f/lib.jar", Reply::ok(body));
    // The message shows the first eight characters of the expected digest. "abc" is shorter and is
    // shown whole; it is no full digest, yet it is compared and refused, unlike an empty text,
    // which turns the check off.
    const std::pair<std::string, std::string> cases[] = {
        {"0123456789abcdef0123456789abcdef01234567", "01234567"}, {"abc", "abc"}};
    for (auto &[expected, head] : cases) {
        SCOPED_TRACE(expected);
        fs::path t = target("lib.jar");
        // Written again in every round, so that each case proves for itself that the old content
        // stays.
        testkit::write_all(t, "old good file");
        Deltas d;
        auto s = net::download(server.url("/f/lib.jar"), t, expected, Deltas::fn, &d);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), "Хеш не совпал: lib.jar (получено 100000 байт, sha1 " + got +
                                 ", ждали " + head + ")");
        EXPECT_EQ(testkit::read_all(t), "old good file");
        EXPECT_TRUE(no_part(t));
        EXPECT_EQ(d.sum(), 0);
        ASSERT_FALSE(d.calls.empty());
        // An attempt is undone in one step with its full size, and that is the last thing the
        // caller hears.
        EXPECT_EQ(d.calls.back(), -100000);
        int negatives = 0;
        for (auto c : d.calls)
            negatives += c < 0;
        // One negative call for each of the five attempts: a mismatch is retried like any other
        // failure, and none is undone twice.
        EXPECT_EQ(negatives, 5);
    }
}

// A rename refused with EACCES or EPERM is tried again on the finished file, without new traffic.
// Any other error ends the attempt, and the next one fetches the body again.
TEST_F(DownloadTest, RefusedRenameIsRetriedOnlyForAccessDenied) {
    struct Case {
        const char *name;
        int err;
        // The first this many rename calls return err; later ones do the real rename.
        int refusals;
        size_t requests;
        std::vector<std::chrono::milliseconds> waits;
    };
    // "long EACCES" shows both levels. Eight renames are refused with seven pauses from 250 to
    // 1750 ms between them, which uses up the first attempt; then comes the ordinary 1000 ms
    // pause, a second request, and the ninth rename succeeds. With EXDEV one refusal leads
    // straight to the 1000 ms pause and the second request.
    const Case cases[] = {
        {"short EACCES", EACCES, 4, 1, ms({250, 500, 750, 1000})},
        {"short EPERM", EPERM, 2, 1, ms({250, 500})},
        {"long EACCES", EACCES, 8, 2, ms({250, 500, 750, 1000, 1250, 1500, 1750, 1000})},
        {"other error", EXDEV, 1, 2, ms({1000})},
    };
    const std::string body = "jar bytes";
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Error number and refusal count together differ in each case, so each case has a path and
        // a hit count of its own.
        std::string path =
            std::string("/f/") + std::to_string(c.err) + "-" + std::to_string(c.refusals);
        server.route(path, Reply::ok(body));
        int calls = 0;
        // The hook answers with an errno value, 0 meaning done. It holds calls and c by reference,
        // so it must not stay installed beyond this round.
        net::set_rename_for_tests([&](const fs::path &from, const fs::path &to) {
            if (++calls <= c.refusals)
                return c.err;
            std::error_code ec;
            fs::rename(from, to, ec);
            return ec.value();
        });
        size_t before = sleeper.waits().size();
        auto s = net::download(server.url(path), target("r.jar"), sha1_hex(body), nullptr, nullptr);
        // Cleared before the first ASSERT, which would leave the test at once and keep a hook
        // pointing at dead locals.
        net::set_rename_for_tests({});
        ASSERT_TRUE(s.ok()) << s.error();
        EXPECT_EQ(testkit::read_all(target("r.jar")), body);
        EXPECT_EQ(server.hits(path), c.requests);
        auto waits = sleeper.waits();
        EXPECT_EQ(std::vector(waits.begin() + before, waits.end()), c.waits);
        // Without this the next case could pass by reading the file of this one.
        fs::remove(target("r.jar"));
    }
    // Refused every time: the rename's own error after five attempts, no .part left.
    server.route("/f/never", Reply::ok(body));
    net::set_rename_for_tests([](const fs::path &, const fs::path &) { return EACCES; });
    auto s = net::download(server.url("/f/never"), target("n.jar"), std::nullopt, nullptr, nullptr);
    net::set_rename_for_tests({});
    ASSERT_FALSE(s.ok());
    // Only the file name is looked for, since the rest of the text comes from the system's error.
    EXPECT_NE(s.error().find("n.jar"), std::string::npos) << s.error();
    EXPECT_EQ(server.hits("/f/never"), 5u);
    EXPECT_TRUE(no_part(target("n.jar")));
}

// One failed request is enough to leave the primary, and the choice outlasts the call: the second
// download starts at the mirror.
TEST_F(DownloadTest, FailedPrimaryDownloadMovesToTheMirror) {
    server.route("/files/packs/a.zip", Reply::with_status(500));
    server.route("/files-mirror/packs/a.zip", Reply::ok("zip a"));
    server.route("/files-mirror/packs/b.zip", Reply::ok("zip b"));
    ASSERT_TRUE(net::download(nettest::kFiles + "packs/a.zip", target("a.zip"), std::nullopt,
                              nullptr, nullptr)
                    .ok());
    auto mirror = server.requests("/files-mirror/packs/a.zip");
    ASSERT_EQ(mirror.size(), 1u);
    // The mirror request is the second attempt of this download, so it carries the cache buster.
    // The address had no query of its own, hence the empty prefix.
    EXPECT_TRUE(is_cache_buster(mirror[0].query, ""));
    EXPECT_EQ(server.hits("/files/packs/a.zip"), 1u);

    // The failure of a.zip marked the whole address prefix as down, so b.zip never asks the
    // primary. Being a first attempt, its request has no cache buster.
    ASSERT_TRUE(net::download(nettest::kFiles + "packs/b.zip", target("b.zip"), std::nullopt,
                              nullptr, nullptr)
                    .ok());
    EXPECT_EQ(server.hits("/files/packs/b.zip"), 0u);
    EXPECT_EQ(server.requests("/files-mirror/packs/b.zip").at(0).query, "");
    EXPECT_EQ(testkit::read_all(target("b.zip")), "zip b");
}

TEST_F(DownloadTest, FaultyServerNeverLeavesAWrongFile) {
    const std::string body = nettest::random_bytes(200000, 11);
    const std::string hash = sha1_hex(body);
    // Each fault once, then a slow but steady answer: the right file arrives.
    server.route("/f/asset", {Reply::drop(), Reply::cut_short(body, 70000),
                              Reply::wrong_bytes(body), Reply::slow(body, 40000, 20ms)});
    Deltas d;
    auto s = net::download(server.url("/f/asset"), target("asset"), hash, Deltas::fn, &d);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(testkit::read_all(target("asset")), body);
    EXPECT_EQ(server.hits("/f/asset"), 4u);
    // The attempts that were cut short or brought wrong bytes reported progress too. If they were
    // not taken back, the sum would be more than the 200000 bytes of the file.
    EXPECT_EQ(d.sum(), static_cast<int64_t>(body.size()));

    // Faults only: a clear error, the good file already in place stays as it was.
    const std::string old = "previous verified content";
    testkit::write_all(target("kept"), old);
    // There are three replies for more attempts than that, so the last one repeats. The final
    // failure is therefore a full-length body with wrong bytes, which is why the message speaks of
    // a hash and of 200000 bytes.
    server.route("/f/kept",
                 {Reply::cut_short(body, 1000), Reply::drop(), Reply::wrong_bytes(body)});
    auto bad = net::download(server.url("/f/kept"), target("kept"), hash, nullptr, nullptr);
    ASSERT_FALSE(bad.ok());
    // Compared only up to the byte count, because the digest of the altered body is not known
    // here.
    EXPECT_EQ(bad.error().rfind("Хеш не совпал: kept (получено 200000 байт", 0), 0u) << bad.error();
    EXPECT_EQ(testkit::read_all(target("kept")), old);
    EXPECT_TRUE(no_part(target("kept")));

    // Without a hash a body cut short is still caught by its announced length.
    server.route("/f/cut", Reply::cut_short(body, 5000));
    auto cut = net::download(server.url("/f/cut"), target("kept"), std::nullopt, nullptr, nullptr);
    ASSERT_FALSE(cut.ok());
    // A transfer error starts with the name of the target file, not with the hash wording.
    EXPECT_EQ(cut.error().rfind("kept: ", 0), 0u) << cut.error();
    EXPECT_EQ(testkit::read_all(target("kept")), old);
    EXPECT_TRUE(no_part(target("kept")));
}

// The first reply sends 500 of its 1000 bytes and then pauses for 4 s, longer than the read
// time-out set here, so the attempt must be given up and the second reply used.
TEST_F(DownloadTest, StalledBodyHitsTheReadTimeout) {
    net::set_timeouts_for_tests({.read = 1000ms});
    const std::string body(1000, 'x');
    server.route("/f/stall", {Reply::slow(body, 500, 4000ms), Reply::ok(body)});
    auto started = std::chrono::steady_clock::now();
    auto s =
        net::download(server.url("/f/stall"), target("stall"), sha1_hex(body), nullptr, nullptr);
    ASSERT_TRUE(s.ok()) << s.error();
    // The limit lies below the 4 s pause of the first reply, so a download that simply waited it
    // out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3500ms);
    EXPECT_EQ(server.hits("/f/stall"), 2u);
    EXPECT_EQ(sleeper.waits(), ms({1000}));
}

TEST_F(DownloadTest, RefusesWhatItCannotFetchOrPlace) {
    // Not http(s): every attempt fails, nothing is written.
    auto s = net::download("file:///etc/hostname", target("h"), std::nullopt, nullptr, nullptr);
    ASSERT_FALSE(s.ok());
    EXPECT_FALSE(fs::exists(target("h")));

    // The parent folder cannot be made (a file is in the way): no request at all.
    testkit::write_all(env.root() / "blocker", "x");
    server.route("/f/x", Reply::ok("x"));
    auto p = net::download(server.url("/f/x"), env.root() / "blocker" / "sub" / "x", std::nullopt,
                           nullptr, nullptr);
    ASSERT_FALSE(p.ok());
    // The route exists and would answer, so zero hits show that the folder is made before any
    // traffic starts.
    EXPECT_EQ(server.hits("/f/x"), 0u);
}

TEST(Sha1File, DigestsFilesAndReportsUnreadableOnes) {
    testkit::TempEnv env;
    testkit::write_all(env.root() / "abc", "abc");
    // The well-known digest of "abc" ties sha1_file to a fixed value and not only to the test's
    // own sha1_hex.
    EXPECT_EQ(*net::sha1_file(env.root() / "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 196625 bytes: three full 64 KiB blocks and 17 bytes more, so a reader that dropped a short
    // last block would give another digest.
    const std::string big = nettest::random_bytes(65536 * 3 + 17);
    testkit::write_all(env.root() / "big", big);
    EXPECT_EQ(*net::sha1_file(env.root() / "big"), sha1_hex(big));
    auto missing = net::sha1_file(env.root() / "nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("nope"), std::string::npos);
}

// Several checks can be given at once and all must pass. Whatever the result, the working file is
// gone, and the final name exists only after a success.
TEST_F(DownloadTest, ChecksComposeAndDecideBeforeTheFinalNameAppears) {
    using net::Check;
    const std::string body = nettest::random_bytes(150000, 3);
    const std::string sha1 = nettest::sha1_hex(body);
    const std::string sha256 = util::to_hex(nettest::digest_of(body, EVP_sha256()));
    const std::string sha512 = util::to_hex(nettest::digest_of(body, EVP_sha512()));
    const std::string sha512_b64 = util::base64_encode(nettest::digest_of(body, EVP_sha512()));
    std::string sha256_upper = sha256;
    for (char &c : sha256_upper)
        c = static_cast<char>(std::toupper(c));
    // 64 zeros have the length of a SHA-256. The same text serves as a SHA-512 that is too short,
    // which simply does not match, and its first 40 characters serve as a SHA-1.
    const std::string wrong(64, '0');
    const std::string n = std::to_string(body.size());
    struct Case {
        const char *name;
        net::Checks checks;
        std::string error; // "" = the file arrives
    };
    // Messages show the digest in the form the check uses, so the Base64 cases quote Base64.
    // Letter case matters there, unlike in hex. An empty digest in a Check is a mismatch, whereas
    // the empty text given to net::download means no check.
    const Case cases[] = {
        {"none", {}, ""},
        {"sha1", {Check::sha1(sha1)}, ""},
        {"sha256 in upper case", {Check::sha256(sha256_upper)}, ""},
        {"sha512", {Check::sha512(sha512)}, ""},
        {"sha512 in Base64", {Check::sha512_base64(sha512_b64)}, ""},
        {"size", {Check::exact_size(body.size())}, ""},
        {"all at once",
         {Check::sha1(sha1), Check::sha256(sha256), Check::sha512_base64(sha512_b64),
          Check::exact_size(body.size())},
         ""},
        {"wrong sha256",
         {Check::sha256(wrong)},
         "Хеш не совпал: f.bin (получено " + n + " байт, sha256 " + sha256.substr(0, 8) +
             ", ждали 00000000)"},
        {"wrong sha512",
         {Check::sha512(wrong)},
         "Хеш не совпал: f.bin (получено " + n + " байт, sha512 " + sha512.substr(0, 8) +
             ", ждали 00000000)"},
        {"Base64 is compared exactly",
         {Check::sha512_base64(sha512)},
         "Хеш не совпал: f.bin (получено " + n + " байт, sha512 " + sha512_b64.substr(0, 8) +
             ", ждали " + sha512.substr(0, 8) + ")"},
        {"one byte short of the size",
         {Check::exact_size(body.size() + 1)},
         "Размер не совпал: f.bin с 127.0.0.1 (получено " + n + " байт, ждали " +
             std::to_string(body.size() + 1) + ")"},
        {"an empty digest passes nothing",
         {Check::sha512_base64("")},
         "Хеш не совпал: f.bin (получено " + n + " байт, sha512 " + sha512_b64.substr(0, 8) +
             ", ждали )"},
        {"the right size with the wrong hash",
         {Check::exact_size(body.size()), Check::sha1(wrong.substr(0, 40))},
         "Хеш не совпал: f.bin (получено " + n + " байт, sha1 " + sha1.substr(0, 8) +
             ", ждали 00000000)"},
    };
    server.route("/f/f.bin", Reply::ok(body));
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path t = target("f.bin");
        // Starts each case without a file, so that its presence or absence below is the work of
        // this case.
        fs::remove(t);
        auto s = net::fetch_file(
            {.url = server.url("/f/f.bin"), .target = t, .checks = c.checks, .attempts = 1});
        EXPECT_TRUE(no_part(t));
        if (c.error.empty()) {
            ASSERT_TRUE(s.ok()) << s.error();
            EXPECT_EQ(testkit::read_all(t), body);
        } else {
            ASSERT_FALSE(s.ok());
            EXPECT_EQ(s.error(), c.error);
            EXPECT_FALSE(fs::exists(t));
        }
    }
    // A caller may say the refusal in its own words; other failures keep theirs.
    auto own = net::fetch_file({.url = server.url("/f/f.bin"),
                                .target = target("own.bin"),
                                .checks = {Check::sha1(wrong.substr(0, 40))},
                                .attempts = 1,
                                .mismatch_text = "Файл повреждён"});
    ASSERT_FALSE(own.ok());
    // The given text replaces the whole message, file name and byte count included.
    EXPECT_EQ(own.error(), "Файл повреждён");
    server.route("/f/gone", Reply::with_status(410));
    auto gone = net::fetch_file({.url = server.url("/f/gone"),
                                 .target = target("own.bin"),
                                 .attempts = 1,
                                 .mismatch_text = "Файл повреждён"});
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "HTTP 410: " + server.url("/f/gone"));
}

// A declared size beside a digest only bounds the body (twice it and 1 MiB); the digest decides.
// Alone, the size decides exactly. The same on every road: one file, the pool, a leftover.
TEST_F(DownloadTest, BesideADigestTheDeclaredSizeOnlyBoundsTheBody) {
    const std::string body = nettest::random_bytes(1200000, 21);
    const std::string sha1 = sha1_hex(body), wrong(40, '0');
    const std::string n = std::to_string(body.size());
    const std::string from = "Размер не совпал: f.bin с 127.0.0.1 (получено ";
    struct Case {
        const char *name;
        // Without a value no digest check is added, and the size alone decides.
        std::optional<std::string> sha1;
        uint64_t size;
        bool endless;      // the body never ends
        std::string error; // "" = the file arrives, and a whole leftover is taken
    };
    // The bound beside a digest is 2 * size + 1048576. For 30000 it is 1108576, below the 1200000
    // bytes of the body, so the transfer is stopped; for 100000 it is 1248576 and the body passes
    // on to the digest. Without a digest the bound is the size itself: 100000 stops early with
    // "more than", while 3000000 lets the body end and then reports its true length.
    const Case cases[] = {
        {"declared larger", sha1, 3000000, false, ""},
        {"declared smaller, within the bound", sha1, 100000, false, ""},
        {"declared smaller, past the bound", sha1, 30000, false,
         from + "больше 1108576 байт, ждали 30000)"},
        {"within the bound, the wrong digest", wrong, 100000, false,
         "Хеш не совпал: f.bin (получено " + n + " байт, sha1 " + sha1.substr(0, 8) +
             ", ждали 00000000)"},
        {"an endless body behind a small size", sha1, 1000, true,
         from + "больше 1050576 байт, ждали 1000)"},
        {"no digest, declared larger", std::nullopt, 3000000, false,
         from + n + " байт, ждали 3000000)"},
        {"no digest, declared smaller", std::nullopt, 100000, false,
         from + "больше 100000 байт, ждали 100000)"},
    };
    // Both targets are called f.bin, so the two ways of downloading must produce the very same
    // message.
    const fs::path t = target("f.bin"), in_pool = env.root() / "pool" / "f.bin";
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/f/f.bin", c.endless ? Reply::endless(body, 0ms) : Reply::ok(body));
        net::Checks checks = {net::Check::exact_size(c.size)};
        if (c.sha1)
            checks.push_back(net::Check::sha1(*c.sha1));
        fs::remove(t);
        fs::remove(in_pool);
        const auto started = std::chrono::steady_clock::now();
        auto one = net::fetch_file(
            {.url = server.url("/f/f.bin"), .target = t, .checks = checks, .attempts = 1});
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        // The pool takes size and digest as fields of its item and not as a list of checks, yet
        // has to reach the same verdict.
        auto pooled = net::download_files(
            {{.dest = in_pool, .url = server.url("/f/f.bin"), .sha1 = c.sha1, .size = c.size}}, 2,
            [](const net::Progress &) {});
        if (c.error.empty()) {
            ASSERT_TRUE(one.ok()) << one.error();
            ASSERT_TRUE(pooled.ok()) << pooled.error();
            EXPECT_EQ(testkit::read_all(t), body);
            EXPECT_EQ(testkit::read_all(in_pool), body);
        } else {
            ASSERT_FALSE(one.ok());
            EXPECT_EQ(one.error(), c.error);
            ASSERT_FALSE(pooled.ok());
            EXPECT_EQ(pooled.error(), c.error);
            EXPECT_FALSE(fs::exists(t));
            EXPECT_FALSE(fs::exists(in_pool));
        }
        // An endless body has no whole copy that could have been left behind.
        if (c.endless)
            continue;
        // A whole body left under the working name is taken by the same rule.
        fs::remove(t);
        testkit::write_all(t.string() + ".part", body);
        // adopt_part answers whether the leftover passed, and only then gives it the final name.
        // No request is involved.
        EXPECT_EQ(net::adopt_part(t, checks), c.error.empty());
        EXPECT_EQ(fs::exists(t), c.error.empty());
        // Keeps the next case from starting with a leftover, whatever became of this one.
        fs::remove(t.string() + ".part");
    }
}

// With the size as the only check, the transfer can be refused as soon as more than 1000 bytes are
// in. The refusal counts as a failed attempt and is tried again.
TEST_F(DownloadTest, OversizedBodyStopsWhileStreamingAndEveryAttemptIsChecked) {
    const std::string body = nettest::random_bytes(4 << 20, 5);
    server.route("/f/big", Reply::ok(body));
    std::mutex mu;
    // received adds up the positive deltas and taken_back the negative ones, so taken_back is zero
    // or below and the two cancel out after a failure.
    int64_t received = 0, taken_back = 0;
    std::vector<uint64_t> lengths;
    testkit::write_all(target("big"), "old");
    auto s = net::fetch_file({.url = server.url("/f/big"),
                              .target = target("big"),
                              .checks = {net::Check::exact_size(1000)},
                              .progress =
                                  [&](const net::Progress &p) {
                                      std::lock_guard lk(mu);
                                      (p.delta > 0 ? received : taken_back) += p.delta;
                                      // Only arriving chunks are recorded here; the calls that
                                      // take an attempt back are left out of the length check.
                                      if (p.delta > 0)
                                          lengths.push_back(p.length);
                                  },
                              .attempts = 2});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().rfind("Размер не совпал: big", 0), 0u) << s.error();
    EXPECT_EQ(server.hits("/f/big"), 2u);
    // Each attempt ended within its first chunks, long before the 4 MiB were in.
    EXPECT_LT(received, 2 * 262144);
    EXPECT_EQ(received + taken_back, 0);
    for (auto l : lengths)
        EXPECT_EQ(l, body.size()); // the announced length comes with every chunk
    EXPECT_EQ(testkit::read_all(target("big")), "old");
    EXPECT_TRUE(no_part(target("big")));
}

// Covers a server that is too slow and one that never stops sending. Both must end by themselves,
// leave the old file as it was and not spoil the next download.
TEST_F(DownloadTest, EveryTransferEndsAndTheNextTryCompletes) {
    // A low-speed window of 1 s instead of 30 s; the read time-out stays far away.
    net::set_timeouts_for_tests({.low_speed_time = 1s});
    const std::string body = nettest::random_bytes(300000, 9);
    const std::string size = std::to_string(body.size());
    const std::string host = "127.0.0.1";
    const std::string slow = "Сервер " + host + " присылает данные слишком медленно";
    struct Case {
        const char *name;
        Reply fault;
        uint64_t known_size; // 0: the caller does not know it
        uint64_t limit;      // the body cap of an unknown size
        std::string error;
    };
    // A server that never answers gives the plain text, while a failure after the body began is
    // prefixed with the file name. A known size is reported as a size mismatch; for an unknown one
    // the cap of 1 << 20 = 1048576 bytes gives its own message.
    const Case cases[] = {
        {"no answer at all", Reply::ok(body).after(60s), 0, net::kFileLimit, slow},
        {"a stall after the first bytes", Reply::slow(body, 2000, 60s), 0, net::kFileLimit,
         "f.bin: " + slow},
        {"a trickle that never ends", Reply::endless("x", 50ms), 0, net::kFileLimit,
         "f.bin: " + slow},
        {"a fast body past the known size", Reply::endless(body, 0ms), body.size(), net::kFileLimit,
         "Размер не совпал: f.bin с " + host + " (получено больше " + size + " байт, ждали " +
             size + ")"},
        {"a fast body past the cap", Reply::endless(body, 0ms), 0, 1 << 20,
         "f.bin: сервер " + host + " прислал больше 1048576 байт"},
    };
    const fs::path t = target("f.bin");
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testkit::write_all(t, "the copy before");
        net::Download d{
            .url = server.url("/f/f.bin"), .target = t, .attempts = 1, .limit = c.limit};
        if (c.known_size > 0)
            d.checks.push_back(net::Check::exact_size(c.known_size));
        // The fault is served once and then the good body, so the same Download can be run twice
        // below. Its 300000 bytes fit the smallest cap of 1048576.
        server.route("/f/f.bin", {c.fault, Reply::ok(body)});
        const auto started = std::chrono::steady_clock::now();
        auto s = net::fetch_file(d);
        // Far below the 60 s delays of the replies, so the time limit must have ended the transfer
        // and not the server.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), c.error);
        EXPECT_EQ(testkit::read_all(t), "the copy before");
        EXPECT_TRUE(no_part(t));
        // The server is healthy again: the next try brings the whole file.
        auto again = net::fetch_file(d);
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_EQ(testkit::read_all(t), body);
    }

    // The request road has the same limit, and its own body cap.
    for (const Reply &fault : {Reply::slow(body, 2000, 60s), Reply::endless("x", 50ms)}) {
        server.route("/api/x", fault);
        net::Reply r = net::send({.url = server.url("/api/x")});
        EXPECT_FALSE(r.ok);
        // There is no target file on this road, so the text has no name before it even when the
        // body had already begun.
        EXPECT_EQ(r.error, slow);
    }
    // The request sets no limit, so the default of 10485760 bytes is what ends the endless body.
    server.route("/api/x", Reply::endless(body, 0ms));
    net::Reply r = net::send({.url = server.url("/api/x")});
    EXPECT_TRUE(r.too_long);
    EXPECT_EQ(r.error, "Ответ длиннее 10485760 байт: " + server.url("/api/x"));
}

} // namespace
