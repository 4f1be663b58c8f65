/*
 * Checks the request side of the network code against the fixture's local server: which failures
 * are retried, when a call moves to the mirror, how long it waits and what text the caller gets.
 * Callers use the public addresses; an endpoint override sends them to paths such as /site/ and
 * /mirror/ on the local server, while error texts keep the public form. Two kinds of state outlive
 * a call: the mark that a primary prefix is down, which redirects later calls, and the open
 * connections of a thread. Several tests therefore depend on the order of their calls.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "net/http.h"
#include "net_fixture.h"

using namespace std::chrono_literals;
using nettest::kSite;
using nettest::kSiteMirror;
using nettest::ms;
using testkit::Reply;

namespace {

class HttpTest : public nettest::NetTest {};

// A loopback port on which nothing listens.
int dead_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves port 0, which asks the kernel to pick a free port at bind.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // The chosen port can be read only after bind and before close. Since listen is never called,
    // a connection to it is refused.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    // The kernel gives the port in network byte order.
    return ntohs(addr.sin_port);
}

// Uses the table alone, without server or fixture. The prefix counts only at the start of an
// address, and a mark covers the whole prefix and not just the one address that failed.
TEST(MirrorTable, MapsOnlyAddressesThatStartWithAPrimaryPrefix) {
    EXPECT_EQ(net::mirror_url(kSite + "packs/modpacks.json"), kSiteMirror + "packs/modpacks.json");
    EXPECT_EQ(net::mirror_url(nettest::kFiles + "a/b.zip"), nettest::kFilesMirror + "a/b.zip");
    EXPECT_EQ(net::mirror_url("https://example.org/?u=" + kSite + "x"), std::nullopt);
    // A mirror has no mirror of its own, so a failing one cannot lead on to a third address.
    EXPECT_EQ(net::mirror_url(kSiteMirror + "x"), std::nullopt);

    // A mirror address or an address with the prefix in the middle marks nothing.
    net::mark_down(kSiteMirror + "x.json");
    net::mark_down("https://example.org/" + kSite);
    EXPECT_EQ(net::effective_url(kSite + "x.json"), kSite + "x.json");
    EXPECT_EQ(net::effective_url(kSiteMirror + "x.json"), kSiteMirror + "x.json");

    // Nothing is requested here: any address under the prefix, real or not, takes the whole row
    // down.
    net::mark_down(kSite + "anything");
    net::mark_down(kSite + "again"); // a second mark changes nothing
    EXPECT_EQ(net::effective_url(kSite + "x.json"), kSiteMirror + "x.json");
    EXPECT_EQ(net::effective_url(kSiteMirror + "x.json"), kSiteMirror + "x.json");
    // Each row goes down on its own.
    EXPECT_EQ(net::effective_url(nettest::kFiles + "f"), nettest::kFiles + "f");
}

TEST_F(HttpTest, GetJsonSendsHeadersThroughTheEndpointOverride) {
    server.route("/site/packs/list.json", Reply::ok(R"({"packs":[1,2]})", "application/json"));
    // The caller names the public address, and the request shows up under /site/ on the local
    // server.
    auto r = net::get_json(kSite + "packs/list.json");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["packs"].size(), 2u);
    auto reqs = server.requests("/site/packs/list.json");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].header("accept"), "application/json");
    EXPECT_EQ(reqs[0].header("user-agent"), "ZeltoLauncher/0.5.0 (+https://zelto.su)");
    // Looks for gzip only, so other encodings may be listed beside it.
    EXPECT_NE(reqs[0].header("accept-encoding").find("gzip"), std::string::npos);
}

// Both rows match packs/a.json. The shorter one would turn it into /site/packs/a.json, which has
// no route here, so a good answer shows that the longer one was taken.
TEST_F(HttpTest, LongestOverridePrefixWins) {
    testkit::write_endpoints(env.root(), {{kSite, server.url("/site/")},
                                          {kSite + "packs/", server.url("/packs-here/")}});
    // The overrides are held in memory, so a newly written file counts only after this call.
    net::reload_endpoints_for_tests();
    server.route("/packs-here/a.json", Reply::ok("1"));
    server.route("/site/b.json", Reply::ok("2"));
    EXPECT_EQ(*net::get_json(kSite + "packs/a.json"), 1);
    EXPECT_EQ(*net::get_json(kSite + "b.json"), 2);
}

// A 404 means that the server is up and has answered, so asking again or asking the mirror is
// pointless, and the primary must stay in use for later calls.
TEST_F(HttpTest, ClientErrorFailsAfterOneRequestAndMarksNothing) {
    server.route("/site/missing.json", Reply::with_status(404));
    auto r = net::get_json(kSite + "missing.json");
    ASSERT_FALSE(r.ok());
    // The message names the address the caller gave, not the local one it was sent to.
    EXPECT_EQ(r.error(), "404: " + kSite + "missing.json");
    EXPECT_EQ(server.hits("/site/missing.json"), 1u);
    EXPECT_EQ(server.hits("/mirror/missing.json"), 0u);
    EXPECT_EQ(net::effective_url(kSite + "missing.json"), kSite + "missing.json");
    EXPECT_TRUE(sleeper.waits().empty());
}

// A status of 200 with a body that is not JSON, as a gateway page gives, is neither retried nor
// taken as a reason to try the mirror.
TEST_F(HttpTest, HtmlAnswerFailsAtOnceWithParseErrorAndAddress) {
    server.route("/site/page.json", Reply::ok("<html><body>Шлюз</body></html>", "text/html"));
    auto r = net::get_json(kSite + "page.json");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("parse_error"), std::string::npos) << r.error();
    EXPECT_TRUE(r.error().ends_with(": " + kSite + "page.json")) << r.error();
    // Counts all requests of the server, so this one line rules out both a retry and a mirror
    // request.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(sleeper.waits().empty());
}

TEST_F(HttpTest, ServerErrorsAndLostConnectionsAreRetriedThreeTimes) {
    // The drop comes first: on a kept-alive connection curl itself retries once on a fresh
    // one, which would blur the count of our own attempts.
    const std::pair<std::string, Reply> cases[] = {{"/dropped.json", Reply::drop()},
                                                   {"/busy.json", Reply::with_status(503)}};
    // These addresses lie on the local server itself and have no mirror, so all three attempts go
    // to the same place.
    for (auto &[path, fault] : cases) {
        SCOPED_TRACE(path);
        server.route(path, fault);
        size_t waits_before = sleeper.waits().size();
        auto r = net::get_json(server.url(path));
        ASSERT_FALSE(r.ok());
        EXPECT_FALSE(r.error().empty());
        EXPECT_EQ(server.hits(path), 3u);
        auto waits = sleeper.waits();
        // Three attempts have two pauses; the third failure is returned without a wait.
        EXPECT_EQ(std::vector(waits.begin() + waits_before, waits.end()), ms({1000, 2000}));
    }
    // A failure followed by a good answer is a success.
    server.route("/flaky.json", {Reply::with_status(500), Reply::ok("[1]")});
    auto r = net::get_json(server.url("/flaky.json"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(server.hits("/flaky.json"), 2u);
}

// The page shows these texts to the player: Russian, naming the host, never curl's English.
TEST_F(HttpTest, TransportFailuresReadInRussianWithTheHost) {
    server.route("/dropped", Reply::drop());
    // The cases are a refused connection, one closed without an answer and a name that cannot be
    // found. Names under .invalid are reserved and never resolve.
    const std::pair<std::string, std::string> cases[] = {
        {"http://127.0.0.1:9/x", "Не удалось подключиться к 127.0.0.1"},
        {server.url("/dropped"), "Соединение с 127.0.0.1 оборвалось"},
        {"http://name.invalid/x",
         "Сервер name.invalid не найден: проверьте подключение к интернету"},
    };
    for (const auto &[url, text] : cases) {
        auto r = net::get_text(url);
        ASSERT_FALSE(r.ok()) << url;
        EXPECT_EQ(r.error(), text) << url;
    }
}

TEST_F(HttpTest, SlowPrimaryFailsOverToTheMirrorWithinTheSameCall) {
    // A primary that has a mirror gets the short deadline, and an address without another way out
    // gets the long one. The primary's 5000 ms lies beyond both, the mirror's 600 ms between them.
    net::set_timeouts_for_tests({.json_with_mirror = 300ms, .json = 3000ms});
    server.route("/site/packs/list.json", Reply::ok("{}").after(5000ms));
    // Slower than the primary's deadline: only the mirror's longer deadline lets it through.
    server.route("/mirror/packs/list.json", Reply::ok(R"({"from":"mirror"})").after(600ms));

    auto started = std::chrono::steady_clock::now();
    auto r = net::get_json(kSite + "packs/list.json");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["from"], "mirror");
    auto primary = server.requests("/site/packs/list.json");
    auto mirror = server.requests("/mirror/packs/list.json");
    ASSERT_EQ(primary.size(), 1u);
    ASSERT_EQ(mirror.size(), 1u);
    // Counted from the start of the call to the arrival of the mirror request, so it is the time
    // spent on the primary.
    auto gap = mirror[0].time - started;
    // libcurl's deadline is kept on its own clock at millisecond grain, so it may fire a hair
    // before 300 ms of ours; what matters is that the primary had its whole deadline.
    EXPECT_GE(gap, 295ms);
    // Well below the primary's 5000 ms: the call must not wait for that answer. The empty list of
    // waits below shows that the change of server adds no pause either.
    EXPECT_LT(gap, 2000ms);
    EXPECT_TRUE(sleeper.waits().empty());
    EXPECT_EQ(net::effective_url(kSite + "packs/list.json"), kSiteMirror + "packs/list.json");

    // Later calls under the prefix go straight to the mirror.
    server.route("/mirror/other.json", Reply::ok("[]").after(600ms));
    // This answer takes 600 ms as well, so it also shows that a call going straight to the mirror
    // has the longer deadline and not the 300 ms.
    ASSERT_TRUE(net::get_json(kSite + "other.json").ok());
    EXPECT_EQ(server.hits("/site/other.json"), 0u);
    EXPECT_EQ(server.hits("/site/packs/list.json"), 1u);
}

// The primary gets one request, and the mirror follows without a pause. The only wait is the one
// between its two attempts.
TEST_F(HttpTest, FailingMirrorGetsTwoAttemptsTwoSecondsApart) {
    server.route("/site/x.json", Reply::with_status(500));
    server.route("/mirror/x.json", Reply::with_status(502));
    auto r = net::get_json(kSite + "x.json");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(server.hits("/site/x.json"), 1u);
    EXPECT_EQ(server.hits("/mirror/x.json"), 2u);
    EXPECT_EQ(sleeper.waits(), ms({2000}));

    // Already down: three attempts at the mirror, none at the primary.
    auto again = net::get_json(kSite + "x.json");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(server.hits("/site/x.json"), 1u);
    // Two requests from the first call and three from the second. With the primary already marked
    // down, the mirror is treated like a plain address with three attempts.
    EXPECT_EQ(server.hits("/mirror/x.json"), 5u);
}

// The first half sends a key header and a body, the second neither, to show what is left out.
TEST_F(HttpTest, RequestJsonSendsMethodHeaderAndCompactBody) {
    server.route("/api/hashes", Reply::ok(R"({"ok":true})"));
    auto r = net::request_json("POST", server.url("/api/hashes"), net::Header{"x-api-key", "k-123"},
                               util::Json{{"hashes", {"ab", "cd"}}, {"algorithm", "sha1"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["ok"], true);
    auto req = server.requests("/api/hashes").at(0);
    EXPECT_EQ(req.method, "POST");
    // The body has no spaces and keeps the order in which the fields were given; sorted keys would
    // put "algorithm" first.
    EXPECT_EQ(req.body, R"({"hashes":["ab","cd"],"algorithm":"sha1"})");
    EXPECT_EQ(req.header("content-type"), "application/json");
    EXPECT_EQ(req.header("accept"), "application/json");
    EXPECT_EQ(req.header("x-api-key"), "k-123");

    server.route("/api/get", Reply::ok("[3]"));
    auto g = net::request_json("GET", server.url("/api/get"), std::nullopt, std::nullopt);
    ASSERT_TRUE(g.ok()) << g.error();
    auto get_req = server.requests("/api/get").at(0);
    EXPECT_EQ(get_req.method, "GET");
    EXPECT_TRUE(get_req.body.empty());
    // A missing header reads as empty text. Without a body no content type may be sent.
    EXPECT_EQ(get_req.header("content-type"), "");
}

// Follows the retry rules of get_json: a client error and an unreadable answer end the call at
// once, a server error is tried three times.
TEST_F(HttpTest, RequestJsonFailures) {
    struct Case {
        std::string path;
        Reply reply;
        size_t requests;
        std::vector<std::chrono::milliseconds> waits;
        std::string error; // "" = only non-empty
    };
    std::vector<Case> cases = {
        {"/api/forbidden", Reply::with_status(403), 1, {}, "403: " + server.url("/api/forbidden")},
        {"/api/broken", Reply::with_status(500), 3, ms({1000, 2000}), ""},
        {"/api/html", Reply::ok("<html>"), 1, {}, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.path);
        server.route(c.path, c.reply);
        // Waits add up over the cases, so only those added after this point are compared.
        size_t before = sleeper.waits().size();
        auto r = net::request_json("POST", server.url(c.path), std::nullopt, util::Json::object());
        ASSERT_FALSE(r.ok());
        // Only the 403 has a fixed text to compare; the others must merely fail.
        if (!c.error.empty()) {
            EXPECT_EQ(r.error(), c.error);
        }
        EXPECT_EQ(server.hits(c.path), c.requests);
        auto waits = sleeper.waits();
        EXPECT_EQ(std::vector(waits.begin() + before, waits.end()), c.waits);
    }
    // The parse error alone, without the address.
    auto html = net::request_json("GET", server.url("/api/html"), std::nullopt, std::nullopt);
    EXPECT_EQ(html.error().find(server.url()), std::string::npos) << html.error();
    // A header that would smuggle a second header line is refused before sending.
    auto bad = net::request_json("GET", server.url("/api/html"),
                                 net::Header{"x-api-key", "a\r\nX-Evil: 1"}, std::nullopt);
    EXPECT_FALSE(bad.ok());
    // One request came from the loop and one from the GET above. The header with a line break in
    // its value added none.
    EXPECT_EQ(server.hits("/api/html"), 2u);
}

// The limit itself is still allowed, and one byte more is refused. The single hit for the longer
// text shows that it is not fetched again.
TEST_F(HttpTest, GetTextLimitIsExactlyTenMebibytes) {
    const size_t limit = 10485760;
    server.route("/feed-exact", Reply::ok(std::string(limit, 'a'), "text/plain"));
    server.route("/feed-over", Reply::ok(std::string(limit + 1, 'a'), "text/plain"));
    auto exact = net::get_text(server.url("/feed-exact"));
    ASSERT_TRUE(exact.ok()) << exact.error();
    EXPECT_EQ(exact->size(), limit);
    auto over = net::get_text(server.url("/feed-over"));
    EXPECT_FALSE(over.ok());
    EXPECT_EQ(server.hits("/feed-over"), 1u);
}

TEST_F(HttpTest, GetTextDecodesLossilyAndNeverRetries) {
    server.route("/feed", Reply::ok("ok \xff end", "text/plain"));
    auto r = net::get_text(server.url("/feed"));
    ASSERT_TRUE(r.ok()) << r.error();
    // The byte 0xff is not valid UTF-8 and becomes the replacement character U+FFFD, which takes
    // three bytes. The text around it stays.
    EXPECT_EQ(*r, "ok \xEF\xBF\xBD end");

    server.route("/feed-down", Reply::with_status(503));
    EXPECT_FALSE(net::get_text(server.url("/feed-down")).ok());
    server.route("/feed-gone", Reply::with_status(404));
    EXPECT_FALSE(net::get_text(server.url("/feed-gone")).ok());
    // One request each, even for the 503, which get_json would try again.
    EXPECT_EQ(server.hits("/feed-down") + server.hits("/feed-gone"), 2u);
    EXPECT_TRUE(sleeper.waits().empty());
}

TEST_F(HttpTest, ProxiesOfTheEnvironmentAreIgnored) {
    // A proxy setting that was followed would end in a refused connection, so the two good answers
    // below prove that none was used.
    const std::string dead = "http://127.0.0.1:" + std::to_string(dead_port());
    // libcurl knows these variables in lower and upper case, so both spellings are set.
    for (auto name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::setenv(name, dead.c_str(), 1);
    server.route("/site/p.json", Reply::ok("{}"));
    auto r = net::get_json(kSite + "p.json");
    auto t = net::get_text(server.url("/site/p.json"));
    // Removed before the first ASSERT, since a failed one leaves the test at once and the dead
    // proxy would stay in the environment of later tests.
    for (auto name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(name);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(server.hits("/site/p.json"), 2u);
}

TEST_F(HttpTest, OnlyHttpAndHttpsAreFollowed) {
    server.route("/to-file", Reply::redirect("file:///etc/passwd"));
    server.route("/to-ftp",
                 Reply::redirect("ftp://127.0.0.1:" + std::to_string(dead_port()) + "/x"));
    // Starting at /hop5 there are exactly five redirects before /end, which is the most allowed;
    // /hop6 adds the sixth and must fail.
    server.route("/hop5", Reply::redirect("/hop4"));
    server.route("/hop4", Reply::redirect("/hop3"));
    server.route("/hop3", Reply::redirect("/hop2"));
    server.route("/hop2", Reply::redirect("/hop1"));
    server.route("/hop1", Reply::redirect("/end"));
    server.route("/hop6", Reply::redirect("/hop5"));
    server.route("/end", Reply::ok("landed", "text/plain"));

    EXPECT_FALSE(net::get_text("file:///etc/passwd").ok());
    // Aimed at the port of the running server, so the failure cannot be put down to a closed port.
    EXPECT_FALSE(net::get_text("ftp://127.0.0.1:" + std::to_string(server.port()) + "/end").ok());
    EXPECT_FALSE(net::get_text(server.url("/to-file")).ok());
    EXPECT_FALSE(net::get_text(server.url("/to-ftp")).ok());

    auto five = net::get_text(server.url("/hop5"));
    ASSERT_TRUE(five.ok()) << five.error();
    EXPECT_EQ(*five, "landed");
    EXPECT_FALSE(net::get_text(server.url("/hop6")).ok());
}

// A thread keeps its connection open between calls, which saves the setup for each request.
TEST_F(HttpTest, ConnectionsAreReusedAcrossCallsOfAThread) {
    server.route("/site/r.json", Reply::ok("{}"));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(net::get_json(kSite + "r.json").ok());
    EXPECT_EQ(server.connections(), 1u);
    // Another thread has connections of its own (a shared cache is not thread-safe in libcurl).
    std::thread([] {
        // A failed ASSERT leaves only this lambda and not the test; the hit count below also shows
        // that all three calls were made.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(net::get_json(kSite + "r.json").ok());
    }).join();
    // Five calls from this thread and three from the other, with one connection for each thread.
    // The join comes first, so the counts are final.
    EXPECT_EQ(server.hits("/site/r.json"), 8u);
    EXPECT_EQ(server.connections(), 2u);
}

TEST_F(HttpTest, SendBuildsFormAndMultipartBodies) {
    server.route("/form", Reply::ok("{}"));
    auto form = net::send({.method = "POST",
                           .url = server.url("/form"),
                           .body = net::FormFields{{"a b", "x&y=z/ü~"}, {"empty", ""}}});
    ASSERT_TRUE(form.ok) << form.error;
    auto sent = server.requests("/form").at(0);
    EXPECT_EQ(sent.header("content-type"), "application/x-www-form-urlencoded");
    // A space becomes "+", while "&", "=" and "/" are escaped so that they cannot split the field.
    // The two UTF-8 bytes of "ü" are escaped one by one, "~" stays, and an empty value keeps its
    // "=".
    EXPECT_EQ(sent.body, "a+b=x%26y%3Dz%2F%C3%BC~&empty=");
    // A value whose encoding passes the 24 MB that libcurl's own escape writes (every byte of
    // Cyrillic text becomes three) is encoded all the same.
    std::string big;
    // The letter takes two bytes in UTF-8, so this makes 9,000,000 bytes, or 27,000,000 characters
    // once encoded.
    for (int i = 0; i < 4'500'000; ++i)
        big += "ж";
    form = net::send(
        {.method = "POST", .url = server.url("/form"), .body = net::FormFields{{"big", big}}});
    ASSERT_TRUE(form.ok) << form.error;
    // substr(4) drops "big=", and "content=" takes its place as the field that form_content is
    // given to read. Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
    EXPECT_TRUE(testkit::form_content("content=" + server.requests("/form").at(1).body.substr(4)) ==
                big);

    // Binary data with line ends and dashes inside a part stays exactly as it was.
    const std::string data = "\r\n--\0\xff\r\n\r\nend" + nettest::random_bytes(3000, 9);
    server.route("/upload", Reply::ok("{}"));
    auto up = net::send({.method = "PUT",
                         .url = server.url("/upload"),
                         .body = net::Multipart{{.name = "note", .data = "слово"},
                                                {.name = "blob",
                                                 .data = data,
                                                 .file_name = "b.bin",
                                                 .type = "application/octet-stream"}}});
    ASSERT_TRUE(up.ok) << up.error;
    sent = server.requests("/upload").at(0);
    EXPECT_EQ(sent.method, "PUT");
    const std::string type = sent.header("content-type");
    // The boundary is not known beforehand, so it is read from the header and used to build the
    // expected body.
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
    const std::string b = type.substr(prefix.size());
    // The first part has neither file name nor type, and those lines are left out for it. The
    // closing boundary ends with two extra dashes.
    EXPECT_EQ(sent.body,
              "--" + b + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nслово\r\n--" +
                  b +
                  "\r\nContent-Disposition: form-data; name=\"blob\"; "
                  "filename=\"b.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                  data + "\r\n--" + b + "--\r\n");
}

// Reply tells failures apart by status, too_long and cut, so a caller need not read the error
// text.
TEST_F(HttpTest, SendReadsErrorBodiesOnlyWhenAskedAndKeepsItsLimit) {
    server.route("/refused", Reply::with_status(400, R"({"error":"bad"})"));
    auto quiet = net::send({.url = server.url("/refused")});
    EXPECT_FALSE(quiet.ok);
    EXPECT_EQ(quiet.status, 400);
    // Unless error_body is set, the body of a refused request is dropped and only the status and
    // the error text are kept.
    EXPECT_EQ(quiet.body, "");
    EXPECT_EQ(quiet.error, "HTTP 400: " + server.url("/refused"));
    auto told = net::send({.url = server.url("/refused"), .error_body = true, .attempts = 3});
    EXPECT_FALSE(told.ok);
    EXPECT_EQ(told.status, 400);
    EXPECT_EQ(told.body, R"({"error":"bad"})");
    // The two hits are the two send calls; the second was allowed three attempts and used one.
    EXPECT_EQ(server.hits("/refused"), 2u) << "a client error is never tried again";

    // A server error is tried again; the last answer's body is the one kept.
    server.route("/busy", {Reply::with_status(503, "first"), Reply::with_status(502, "second")});
    auto busy = net::send({.url = server.url("/busy"), .error_body = true, .attempts = 2});
    EXPECT_EQ(busy.status, 502);
    EXPECT_EQ(busy.body, "second");
    EXPECT_EQ(sleeper.waits(), ms({1000}));

    // Past the limit: an error at once, never retried, and not taken for a broken-off body.
    server.route("/long", Reply::ok(std::string(5000, 'x')));
    // The body is one byte longer than this limit. The same 5000 bytes pass further down, where
    // the limit equals the length.
    auto long_one = net::send({.url = server.url("/long"), .limit = 4999, .attempts = 3});
    EXPECT_FALSE(long_one.ok);
    EXPECT_TRUE(long_one.too_long);
    EXPECT_FALSE(long_one.cut);
    EXPECT_EQ(long_one.error, "Ответ длиннее 4999 байт: " + server.url("/long"));
    EXPECT_EQ(server.hits("/long"), 1u);
    EXPECT_TRUE(net::send({.url = server.url("/long"), .limit = 5000}).ok);

    server.route("/cut", Reply::cut_short(std::string(5000, 'x'), 100));
    auto cut = net::send({.url = server.url("/cut")});
    EXPECT_FALSE(cut.ok);
    // The body ended before its announced length, which is marked separately from a body that was
    // too long.
    EXPECT_TRUE(cut.cut);
}

} // namespace
