/*
 * Runs crash::upload_log against a fake server and checks both the form it posts and the result it
 * makes of the reply. The fixture redirects the service's address before each test, a test then
 * sets a route, uploads, and reads back the requests the server recorded. The tests cover trimming
 * by lines and by bytes, masking of the access token, and how replies turn into an address or an
 * error message.
 */
#include <gtest/gtest.h>

#include "crash/crash.h"
#include "net/endpoints.h"
#include "support/fake_server.h"
#include "support/temp_env.h"

namespace {

using testkit::Reply;

class Upload : public ::testing::Test {
  protected:
    void SetUp() override {
        // The override has to be written before the reload, which is what makes the upload code
        // pick up the fake server's address.
        testkit::write_endpoints(env.root(), {{"https://api.mclo.gs", server.url()}});
        net::reload_endpoints_for_tests();
    }
    // GoogleTest builds a new fixture for each test, so routes and recorded requests don't carry
    // over.
    testkit::TempEnv env;
    testkit::FakeServer server;
};

TEST_F(Upload, SendsTheLastTwentyThousandLinesAsAForm) {
    std::string text;
    // With the launch line below this makes 25001 lines. The last 20000 are 5001 to 24999 plus the
    // launch line, which has no line end, hence 19999 newlines.
    for (int i = 0; i < 25000; ++i)
        text += "line " + std::to_string(i) + " & = + ü\r\n";
    text += "launch --accessToken eyJ.secret.sig --version 1.20.1";
    server.route("/1/log", Reply::ok(R"({"success":true,"id":"abc","url":"https://mclo.gs/abc"})",
                                     "application/json"));
    auto r = crash::upload_log(text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "https://mclo.gs/abc");

    auto reqs = server.requests("/1/log");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].header("content-type"), "application/x-www-form-urlencoded");
    // Form encoding leaves letters as they are, so the raw body can be searched for the token.
    EXPECT_EQ(reqs[0].body.find("secret"), std::string::npos);
    const std::string sent = testkit::form_content(reqs[0].body);
    EXPECT_EQ(sent.find('\r'), std::string::npos);
    EXPECT_EQ(sent.rfind("line 5001 & = + ü\n", 0), 0u) << sent.substr(0, 40);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), 19999);
    EXPECT_TRUE(sent.ends_with("launch --accessToken ******** --version 1.20.1"));
}

// Logs past what the URL encoder of libcurl takes: sent whole up to the service's 10 MiB, and
// beyond it as their end, from a line's or a character's start.
TEST_F(Upload, BigLogsAreSentUpToTheServicesLimit) {
    server.route("/1/log",
                 Reply::ok(R"({"success":true,"url":"https://mclo.gs/big"})", "application/json"));
    std::string line;
    for (int i = 0; i < 238; ++i)
        line += "ж";
    std::string russian;
    for (int i = 0; i < 20000; ++i)
        russian += line + std::to_string(i % 10) + "\n";
    // Leaves 20000 lines of 478 bytes less the final newline: 9,559,999 bytes, under 10 MiB
    // (10,485,760).
    russian.pop_back();
    ASSERT_GT(russian.size(), 9'500'000u);
    std::string one_line = "начало\n";
    for (size_t i = 0; i < (size_t{25} << 19); ++i)
        one_line += "ж";
    // These 13 bytes leave 10,485,747 for two-byte letters, so the sent text starts one byte
    // later, the + 1 below.
    one_line += "ёконец!"; // an odd length: the cut falls inside a "ж"
    // The last 10 MiB starts two bytes into the long line, so that line is dropped and only "last"
    // remains.
    std::string tail_lines = "first\n" + std::string((size_t{10} << 20) - 3, 'y') + "\nlast";
    struct Case {
        std::string log, sent;
    } const cases[] = {
        {russian, russian},
        {one_line, one_line.substr(one_line.size() - (size_t{10} << 20) + 1)},
        {tail_lines, "last"},
    };
    for (const auto &c : cases) {
        auto r = crash::upload_log(c.log);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, "https://mclo.gs/big");
        const std::string sent = testkit::form_content(server.requests("/1/log").back().body);
        EXPECT_LE(sent.size(), size_t{10} << 20);
        // Comparing inside EXPECT_TRUE keeps megabytes of text out of a failure message.
        EXPECT_TRUE(sent == c.sent) << sent.size() << " bytes, not " << c.sent.size();
    }
}

TEST_F(Upload, RepliesOfTheService) {
    struct Case {
        Reply reply;
        bool ok;
        std::string text; // the address, or the message ("" = any non-empty message)
    } cases[] = {
        {Reply::ok(R"({"success":true,"url":42})", "application/json"), true, ""},
        {Reply::ok(R"({"success":false,"error":"Content too large"})"), false, "Content too large"},
        {Reply::ok(R"({"success":false})"), false, "mclo.gs не принял лог"},
        {Reply::ok(R"({"success":"true","url":"u"})"), false, "mclo.gs не принял лог"},
        {Reply::ok(R"([1,2])"), false, "mclo.gs не принял лог"},
        {Reply::with_status(400, R"({"success":false,"error":"Missing content"})"), false,
         "Missing content"},
        {Reply::ok("<html>oops</html>", "text/html"), false, ""},
        {Reply::with_status(502, "Bad Gateway"), false, ""},
    };
    for (auto &c : cases) {
        server.route("/1/log", c.reply);
        auto r = crash::upload_log("");
        ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? *r : r.error());
        // A success compares the address exactly, so the numeric url must give an empty string;
        // only for failures does "" mean any message.
        if (c.ok)
            EXPECT_EQ(*r, c.text);
        else if (c.text.empty())
            EXPECT_FALSE(r.error().empty());
        else
            EXPECT_EQ(r.error(), c.text);
    }
    // Counted before the dropped request below, which is not part of the table.
    EXPECT_EQ(server.hits("/1/log"), std::size(cases)) << "one attempt each, no retry";

    server.route("/1/log", Reply::drop());
    auto dropped = crash::upload_log("x");
    ASSERT_FALSE(dropped.ok());
    EXPECT_FALSE(dropped.error().empty());
}

} // namespace
