// auth/microsoft.cpp and auth/migration.cpp against local fakes of every service of the chain:
// the exact requests, every refusal, the stored token forms and the earlier version's token.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <thread>

#include "api/auth_commands.h"
#include "api_base/events.h"
#include "auth/auth.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "platform/protect.h"
#include "store/store.h"
#include "support/clock.h"
#include "support/fake_server.h"
#include "support/temp_env.h"

namespace {

using testkit::Reply;
using util::Json;

// The real address prefixes, used as keys of the redirection to the fake server. Error messages
// still quote these addresses although the request went to the fake.
const std::string kLive = "https://login.live.com/";
const std::string kXbl = "https://user.auth.xboxlive.com/";
const std::string kXsts = "https://xsts.auth.xboxlive.com/";
const std::string kMc = "https://api.minecraftservices.com/";

// Paths as the fake server sees them: the fixture's prefix replaces the real host and the rest is
// kept. That is why the third one has "xsts" twice, once from the prefix and once from the
// service's own path.
const std::string kTokenPath = "/live/oauth20_token.srf";
const std::string kXblPath = "/xbl/user/authenticate";
const std::string kXstsPath = "/xsts/xsts/authorize";
const std::string kLoginPath = "/mc/authentication/login_with_xbox";
const std::string kProfilePath = "/mc/minecraft/profile";

const std::string kProfileId = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// EVP_EncodeBlock also writes a closing zero byte, hence the + 1. Five bytes need 4 * 2 + 1 = 9;
// the call returns 8 and the resize drops the zero.
std::string b64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The URL form used in tokens: "+" and "/" become "-" and "_", and the padding is removed.
std::string b64url(std::string_view bytes) {
    std::string s = b64(bytes);
    for (char &c : s)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!s.empty() && s.back() == '=')
        s.pop_back();
    return s;
}

// A Minecraft access token shaped like the real one: header.payload.signature.
const std::string kMcToken =
    "eyJhbGciOiJIUzI1NiJ9." + b64url(R"({"xuid":"2535428","pfd":[]})") + ".c2lnbmF0dXJl-MC-SECRET";

Reply json(const std::string &body, int status = 200) {
    Reply r = Reply::ok(body, "application/json");
    r.status = status;
    return r;
}

// Sends every service of the sign-in chain to one local server with a good answer on each path. A
// test replaces the answer of the step it is about and leaves the rest. env, server and sleeper
// are members, so they are ready before SetUp asks for the server's URLs and outlive TearDown.
class Chain : public ::testing::Test {
  protected:
    void SetUp() override {
        store::reset_for_tests();
        // The file must be written before the reload on the next statement; otherwise requests
        // would follow whatever mapping was read earlier.
        testkit::write_endpoints(env.root(), {{kLive, server.url("/live/")},
                                              {kXbl, server.url("/xbl/")},
                                              {kXsts, server.url("/xsts/")},
                                              {kMc, server.url("/mc/")}});
        net::reload_endpoints_for_tests();
        server.route(kTokenPath, json(R"({"token_type":"bearer","access_token":"MS-ACCESS-SECRET",)"
                                      R"("refresh_token":"MS-REFRESH-NEW"})"));
        server.route(kXblPath,
                     json(R"({"Token":"XBL-SECRET","DisplayClaims":{"xui":[{"uhs":"uhs77"}]}})"));
        server.route(kXstsPath,
                     json(R"({"Token":"XSTS-SECRET","DisplayClaims":{"xui":[{"uhs":"uhs77"}]}})"));
        server.route(kLoginPath, json(Json{{"access_token", kMcToken}}.dump()));
        server.route(kProfilePath,
                     json(R"({"id":")" + kProfileId + R"(","name":"Alex","skins":[]})"));
    }
    void TearDown() override { store::reset_for_tests(); }

    // Returns a copy made under the lock, so a test can keep it as a "before" value while the code
    // under test changes the store.
    static Json accounts() {
        auto g = store::lock();
        return util::member(g.doc(), "accounts");
    }
    // Saving an account also selects it: several tests build a session right after this call
    // without selecting anything.
    static void put_account(const Json &account) { auth::save_account(account); }
    // The refresh value is stored exactly as given, so the caller chooses between the protected,
    // the plain and the broken forms.
    static Json ms_account(const std::string &refresh) {
        return {{"id", "ms:" + kProfileId},
                {"type", "microsoft"},
                {"name", "Alex"},
                {"uuid", kProfileId},
                {"refresh", refresh}};
    }
    // Undoes the protection of the stored token. The bracketed texts equal none of the tokens used
    // here, so a failed comparison shows whether the account was missing or its value could not be
    // read.
    std::string stored_refresh_plain() {
        for (auto &a : accounts())
            if (a["id"] == "ms:" + kProfileId) {
                auto plain = store::unprotect_text(a["refresh"].get<std::string>());
                return plain.value_or("<not protected>");
            }
        return "<no account>";
    }
    // The launcher.json on disk holds none of the fakes' secrets.
    void expect_no_secret_on_disk() {
        // Searches the raw text of the file, so a secret would be found under any key.
        // "MS-REFRESH" is a common beginning and covers the new tokens of all tests; "MC-SECRET"
        // is the end of the Minecraft token.
        const std::string file = testkit::read_all(store::file_path());
        for (const char *secret : {"MS-ACCESS-SECRET", "MS-REFRESH", "XBL-SECRET", "XSTS-SECRET",
                                   "MC-SECRET", "OLD-REFRESH", "V10-REFRESH"})
            EXPECT_EQ(file.find(secret), std::string::npos) << secret << " in " << file;
    }

    testkit::TempEnv env;
    testkit::FakeServer server;
    testkit::FastSleeper sleeper;
};

TEST_F(Chain, SignInWithCodeSendsTheExactRequestsAndStoresTheAccountProtected) {
    // An account that is there first shows that the new one is appended and takes over the
    // selection.
    ASSERT_TRUE(auth::add_offline_account("Steve"));
    // The code holds characters that need escaping. "/" becomes %2F and "=" becomes %3D, while the
    // "%2F" already in it becomes %252F, so the server gets back the same text.
    auto r = auth::sign_in_with_code("M.C1/ab%2F=c");
    ASSERT_TRUE(r) << r.error();

    auto token = server.requests(kTokenPath);
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].method, "POST");
    EXPECT_EQ(token[0].header("content-type"), "application/x-www-form-urlencoded");
    // The whole body is compared, so the order of the fields is pinned as well as their values.
    EXPECT_EQ(token[0].body, "client_id=00000000402b5328&code=M.C1%2Fab%252F%3Dc"
                             "&grant_type=authorization_code"
                             "&redirect_uri=https%3A%2F%2Flogin.live.com%2Foauth20_desktop.srf");

    auto xbl = server.requests(kXblPath);
    ASSERT_EQ(xbl.size(), 1u);
    EXPECT_EQ(xbl[0].method, "POST");
    EXPECT_EQ(xbl[0].header("content-type"), "application/json");
    EXPECT_EQ(xbl[0].header("accept"), "application/json");
    // The access token from the first step goes in with "d=" in front.
    EXPECT_EQ(xbl[0].body,
              R"({"Properties":{"AuthMethod":"RPS","SiteName":"user.auth.xboxlive.com",)"
              R"("RpsTicket":"d=MS-ACCESS-SECRET"},"RelyingParty":"http://auth.xboxlive.com",)"
              R"("TokenType":"JWT"})");

    auto xsts = server.requests(kXstsPath);
    ASSERT_EQ(xsts.size(), 1u);
    EXPECT_EQ(xsts[0].header("content-type"), "application/json");
    EXPECT_EQ(xsts[0].header("accept"), "application/json");
    // The token of the previous step is passed on, this time inside an array and without a prefix.
    EXPECT_EQ(xsts[0].body,
              R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["XBL-SECRET"]},)"
              R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");

    auto login = server.requests(kLoginPath);
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].method, "POST");
    // Joins two values of the Xbox answers: the user hash from the claims and the last Xbox token,
    // separated by a semicolon.
    EXPECT_EQ(login[0].body, R"({"identityToken":"XBL3.0 x=uhs77;XSTS-SECRET"})");

    auto profile = server.requests(kProfilePath);
    ASSERT_EQ(profile.size(), 1u);
    EXPECT_EQ(profile[0].method, "GET");
    // The last step has no body; the Minecraft token in the header alone tells whose profile is
    // asked for.
    EXPECT_EQ(profile[0].header("authorization"), "Bearer " + kMcToken);
    EXPECT_TRUE(profile[0].body.empty());

    const Json list = accounts();
    ASSERT_EQ(list.size(), 2u);
    const Json &ms = list[1];
    // The keys are collected in stored order, so an extra key, for example one with an access
    // token, would fail the test too.
    std::vector<std::string> keys;
    for (auto it = ms.begin(); it != ms.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "name", "uuid", "refresh"}));
    EXPECT_EQ(ms["id"], "ms:" + kProfileId);
    EXPECT_EQ(ms["type"], "microsoft");
    EXPECT_EQ(ms["name"], "Alex");
    EXPECT_EQ(ms["uuid"], kProfileId);
    // The prefix marks the protected form. The next check undoes the protection, so together they
    // show that the value is marked and can be read back.
    EXPECT_EQ(ms["refresh"].get<std::string>().rfind("dpapi:", 0), 0u);
    EXPECT_EQ(stored_refresh_plain(), "MS-REFRESH-NEW");
    EXPECT_EQ(api::list_accounts()["selected"], "ms:" + kProfileId);
    expect_no_secret_on_disk();
}

// A code exchange whose reply brings no usable refresh token still stores the protected form
// (of the empty text), so the next Play is refused as an expired sign-in.
TEST_F(Chain, SignInWithoutARefreshTokenIsAnExpiredSignInAtTheNextPlay) {
    // The key is absent, null or a number. All three must store the same thing.
    for (const char *reply : {R"({"access_token":"MS-ACCESS-SECRET"})",
                              R"({"access_token":"MS-ACCESS-SECRET","refresh_token":null})",
                              R"({"access_token":"MS-ACCESS-SECRET","refresh_token":7})"}) {
        SCOPED_TRACE(reply);
        server.route(kTokenPath, json(reply));
        ASSERT_TRUE(auth::sign_in_with_code("CODE"));
        // Each round signs in to the same profile and replaces its record, so the account is
        // always the first one.
        const Json stored = accounts()[0]["refresh"];
        EXPECT_EQ(stored.get<std::string>().rfind("dpapi:", 0), 0u) << stored;
        EXPECT_EQ(stored_refresh_plain(), "");

        // The empty token is protected properly and passes decryption, so it is the server's
        // refusal that produces the message. A stored value that is empty without protection fails
        // earlier with another text.
        server.route(kTokenPath, json(R"({"error":"invalid_request"})", 400));
        auto s = auth::build_session();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "Вход Microsoft для Alex устарел — войдите заново в «Аккаунтах»");
    }
}

// A step of the chain answering something else, and what the sign-in then says.
struct Refusal {
    // Label shown with a failure, so the case can be told from its neighbours.
    const char *name;
    // The step whose good answer is replaced. All others stay good, so the chain is known to reach
    // this step.
    std::string path;
    Reply reply;
    // Compared for equality with the whole error text.
    std::string message;
};

// Each step fails in turn while the others answer well. The first failure must end the chain with
// its own text, and because the account is stored only after the profile, none may be left behind.
TEST_F(Chain, EveryRefusalOfTheChainEndsWithItsMessageAndStoresNothing) {
    // XErr counts only as a positive integer: the known code sent as text or with a minus sign
    // gets the general message with status and address. The profile step is different, as even a
    // dropped connection there gives the "no Minecraft" text.
    const std::vector<Refusal> cases = {
        {"oauth error with description", kTokenPath,
         json(R"({"error":"invalid_grant","error_description":"x"})", 400),
         "Microsoft отказал во входе: x"},
        {"oauth error without description", kTokenPath, json(R"({"error":"invalid_grant"})", 400),
         "Microsoft отказал во входе: неизвестная ошибка"},
        {"error status, body not json", kTokenPath, Reply::with_status(500, "<html>down</html>"),
         "Microsoft отказал во входе: неизвестная ошибка"},
        {"access token not text", kTokenPath, json(R"({"access_token":5})"),
         "Microsoft не выдал токен"},
        {"no xbox profile", kXblPath, json(R"({"XErr":2148916233})", 401),
         "У этого аккаунта Microsoft нет профиля Xbox — создайте его на сайте Xbox"},
        {"xbox user auth other status", kXblPath, Reply::with_status(503),
         "Ошибка входа (503): https://user.auth.xboxlive.com/user/authenticate"},
        {"xsts country", kXstsPath, json(R"({"XErr":2148916235})", 401),
         "Xbox Live недоступен в вашей стране"},
        {"xsts child 36", kXstsPath, json(R"({"XErr":2148916236})", 401),
         "Детский аккаунт: взрослый должен добавить его в семью Microsoft"},
        {"xsts child 37", kXstsPath, json(R"({"XErr":2148916237})", 401),
         "Детский аккаунт: взрослый должен добавить его в семью Microsoft"},
        {"xsts child 38", kXstsPath, json(R"({"Identity":"0","XErr":2148916238})", 401),
         "Детский аккаунт: взрослый должен добавить его в семью Microsoft"},
        {"xsts negative XErr", kXstsPath, json(R"({"XErr":-2148916238})", 401),
         "Ошибка входа (401): https://xsts.auth.xboxlive.com/xsts/authorize"},
        {"xsts XErr as text", kXstsPath, json(R"({"XErr":"2148916238"})", 401),
         "Ошибка входа (401): https://xsts.auth.xboxlive.com/xsts/authorize"},
        {"xsts unknown XErr", kXstsPath, json(R"({"XErr":2148916000})", 403),
         "Ошибка входа (403): https://xsts.auth.xboxlive.com/xsts/authorize"},
        {"minecraft login refused", kLoginPath, Reply::with_status(429, "slow down"),
         "Ошибка входа (429): https://api.minecraftservices.com/authentication/login_with_xbox"},
        {"minecraft login without token", kLoginPath, json(R"({"username":"u"})"),
         "Minecraft не выдал токен"},
        {"no profile", kProfilePath, json(R"({"error":"NOT_FOUND"})", 404),
         "На этом аккаунте Microsoft нет купленного Minecraft"},
        {"profile with empty id", kProfilePath, json(R"({"id":"","name":"Alex"})"),
         "На этом аккаунте Microsoft нет купленного Minecraft"},
        {"profile id not text", kProfilePath, json(R"({"id":7,"name":"Alex"})"),
         "На этом аккаунте Microsoft нет купленного Minecraft"},
        {"profile connection dropped", kProfilePath, Reply::drop(),
         "На этом аккаунте Microsoft нет купленного Minecraft"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own for each case starts the hit counts at zero and keeps the replaced
        // answer of one case out of the next. Its address is new, so the redirection is written
        // and loaded again.
        testkit::FakeServer own;
        testkit::write_endpoints(env.root(), {{kLive, own.url("/live/")},
                                              {kXbl, own.url("/xbl/")},
                                              {kXsts, own.url("/xsts/")},
                                              {kMc, own.url("/mc/")}});
        net::reload_endpoints_for_tests();
        own.route(kTokenPath,
                  json(R"({"access_token":"MS-ACCESS-SECRET","refresh_token":"MS-REFRESH-NEW"})"));
        own.route(kXblPath,
                  json(R"({"Token":"XBL-SECRET","DisplayClaims":{"xui":[{"uhs":"u"}]}})"));
        own.route(kXstsPath,
                  json(R"({"Token":"XSTS-SECRET","DisplayClaims":{"xui":[{"uhs":"u"}]}})"));
        own.route(kLoginPath, json(Json{{"access_token", kMcToken}}.dump()));
        own.route(kProfilePath, json(R"({"id":")" + kProfileId + R"(","name":"Alex"})"));
        // Must come after the good answers, because the later route for a path replaces the
        // earlier one.
        own.route(c.path, c.reply);

        auto r = auth::sign_in_with_code("CODE");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message);
        EXPECT_EQ(accounts(), Json::array());
        // One attempt per request: nothing is retried. (A reused connection closed without an
        // answer is reopened once by the HTTP client itself, below this code.)
        if (c.reply.fault == Reply::Fault::None) {
            EXPECT_EQ(own.hits(c.path), 1u);
        }
    }
}

TEST_F(Chain, NoAnswerOrUnreadableBodyGivesTheClientsTextWithoutAnySecret) {
    // The connection closes without an answer on the first step. The text comes from the HTTP
    // client, so it is only required not to be empty.
    server.route(kTokenPath, Reply::drop());
    auto r = auth::sign_in_with_code("CODE");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(server.hits(kTokenPath), 1u);
    // The sleeper records requested waits; an empty list shows that no pause before another try
    // was asked for.
    EXPECT_TRUE(sleeper.waits().empty());

    // A success answer that is not JSON: the reader's text, without the bytes it choked on.
    server.route(kTokenPath, Reply::ok("access_token=MS-ACCESS-SECRET&refresh_token=MS-REFRESH-X"));
    r = auth::sign_in_with_code("CODE");
    ASSERT_FALSE(r);
    // The body that cannot be parsed contains tokens. The message may name a parse error but must
    // not quote any part of the text it stopped at.
    EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("SECRET"), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("MS-"), std::string::npos) << r.error();

    // The first step works again, so the chain gets as far as the Minecraft login, whose answer is
    // a bare token instead of JSON and must not be quoted either.
    server.route(kTokenPath, json(R"({"access_token":"MS-ACCESS-SECRET"})"));
    server.route(kLoginPath, Reply::ok("MC-SECRET-token-text"));
    r = auth::sign_in_with_code("CODE");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().find("SECRET"), std::string::npos) << r.error();
    EXPECT_EQ(accounts(), Json::array());
}

TEST_F(Chain, RefreshRotatesTheTokenMovesTheAccountLastAndReturnsTheSession) {
    // The Microsoft account is stored first and the offline one second, so the later move to the
    // end of the list is visible. Adding the offline account took the selection, which is why it
    // is set back.
    put_account(ms_account(*store::protect_text("OLD-REFRESH")));
    ASSERT_TRUE(auth::add_offline_account("Steve"));
    auth::select_account("ms:" + kProfileId);

    auto s = auth::build_session();
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(*s);
    EXPECT_EQ((*s)->name, "Alex");
    EXPECT_EQ((*s)->uuid, kProfileId);
    EXPECT_EQ((*s)->access_token, kMcToken);
    // Taken from the claims inside the Minecraft token; no answer of the chain has it as a field
    // of its own.
    EXPECT_EQ((*s)->xuid, "2535428");
    EXPECT_EQ((*s)->user_type, "msa");

    auto token = server.requests(kTokenPath);
    ASSERT_EQ(token.size(), 1u);
    // The refresh form sends no redirect address, unlike the exchange of a code.
    EXPECT_EQ(token[0].body,
              "client_id=00000000402b5328&refresh_token=OLD-REFRESH&grant_type=refresh_token");
    const Json list = accounts();
    ASSERT_EQ(list.size(), 2u);
    // The list went from [Microsoft, Steve] to [Steve, Microsoft]: a refreshed account is saved
    // again at the end.
    EXPECT_EQ(list[1]["id"], "ms:" + kProfileId);
    EXPECT_EQ(stored_refresh_plain(), "MS-REFRESH-NEW");
    expect_no_secret_on_disk();
}

TEST_F(Chain, RefreshWithoutANewRefreshTokenKeepsTheStoredOne) {
    put_account(ms_account(*store::protect_text("OLD-REFRESH")));
    // The answer has an access token only. Storing an empty value in this case would lose a
    // sign-in that still works.
    server.route(kTokenPath, json(R"({"access_token":"MS-ACCESS-SECRET","expires_in":3600})"));
    auto s = auth::build_session();
    ASSERT_TRUE(s && *s) << (s ? "" : s.error());
    EXPECT_EQ(stored_refresh_plain(), "OLD-REFRESH");
    expect_no_secret_on_disk();
}

TEST_F(Chain, PlainStoredTokenIsUsedAndReplacedByTheProtectedForm) {
    // The value has neither the "dpapi:" prefix nor the earlier version's form, so it is sent as
    // it stands, and the first successful refresh replaces it.
    put_account(ms_account("OLD-REFRESH-plain"));
    ASSERT_TRUE(*auth::build_session());
    EXPECT_EQ(
        server.requests(kTokenPath)[0].body,
        "client_id=00000000402b5328&refresh_token=OLD-REFRESH-plain&grant_type=refresh_token");
    EXPECT_EQ(stored_refresh_plain(), "MS-REFRESH-NEW");
    expect_no_secret_on_disk();
}

TEST_F(Chain, RefusedRefreshNamesTheAccountAndLeavesTheListAsItWas) {
    put_account(ms_account(*store::protect_text("OLD-REFRESH")));
    ASSERT_TRUE(auth::add_offline_account("Steve"));
    auth::select_account("ms:" + kProfileId);
    // Keeps order and stored token as well, so the comparisons below would notice a mere move to
    // the end.
    const Json before = accounts();
    // An unreadable body and a proper error object count as the same refusal; the text names the
    // account and not the server's reason.
    for (const Reply &reply :
         {Reply::with_status(400, "not json"), json(R"({"error":"invalid_grant"})", 400)}) {
        server.route(kTokenPath, reply);
        auto s = auth::build_session();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "Вход Microsoft для Alex устарел — войдите заново в «Аккаунтах»");
        EXPECT_EQ(accounts(), before);
    }
    // A later step failing leaves it as it was too.
    server.route(kTokenPath,
                 json(R"({"access_token":"MS-ACCESS-SECRET","refresh_token":"MS-REFRESH-2"})"));
    // By now the server has handed out a new refresh token, but the profile fails, and the new
    // token is not stored.
    server.route(kProfilePath, Reply::with_status(404));
    ASSERT_FALSE(auth::build_session());
    EXPECT_EQ(accounts(), before);
}

// The refresh runs without holding the store, so the user can remove the account meanwhile. The
// save at the end must notice this and not add it again.
TEST_F(Chain, RefreshThatEndsAfterTheAccountWasRemovedDoesNotBringItBack) {
    put_account(ms_account(*store::protect_text("OLD-REFRESH")));
    ASSERT_TRUE(auth::add_offline_account("Steve"));
    auth::select_account("ms:" + kProfileId);
    // The delay opens the window the test needs: the request has arrived, and the removal happens
    // within the 400 ms before the answer lets the refresh go on to its save.
    server.route(kProfilePath, json(R"({"id":")" + kProfileId + R"(","name":"Alex"})")
                                   .after(std::chrono::milliseconds(400)));

    // Filled by the thread and read only after join, so it needs no lock.
    std::optional<util::Result<std::optional<auth::Session>>> result;
    std::thread refresh([&] { result.emplace(auth::build_session()); });
    // A deadline of 10 seconds, so a chain that never asks for the profile ends in a failed check
    // instead of a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.hits(kProfilePath) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auth::remove_account("ms:" + kProfileId);
    refresh.join();

    // The session itself still succeeds; only its record is not written back.
    ASSERT_TRUE(result && *result);
    const Json list = accounts();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], "off:steve");
    EXPECT_EQ(api::list_accounts()["selected"], "off:steve");
}

// Stored `refresh` values that never make it to a token request.
TEST_F(Chain, UnusableStoredTokensEndWithTheirMessageAndNoRequest) {
    const std::string too_short_sealed = b64("v10" + std::string(13, 'n'));
    // The cases follow the reading steps: an empty value, a sealed part that does not open, text
    // that is not Base64, and content that opens but is not UTF-8. Each step has a different text
    // or shares the decryption one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Не удалось расшифровать вход Microsoft — войдите заново"},
        {"dpapi:" + b64("not sealed by this user"),
         "Не удалось расшифровать вход Microsoft — войдите заново"},
        {"dpapi:***", "Сохранённый вход Microsoft повреждён: неверная запись Base64"},
        {"dpapi:" + b64(*platform::protect("\xff\xfe not utf-8")),
         "Сохранённый вход Microsoft повреждён: текст не в UTF-8"},
        // "v10" and 13 more bytes: too short for a nonce and a tag, and no "Local State".
        {too_short_sealed, "Не удалось перенести вход Microsoft из старой версии — войдите заново"},
    };
    for (auto &[stored, message] : cases) {
        SCOPED_TRACE(stored);
        // The id is the same in every round, so each save replaces the previous broken value.
        put_account(ms_account(stored));
        auto s = auth::build_session();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), message);
    }
    // Checked once for all cases: a value that cannot be read must fail before anything is sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Chain, ShortV10ValueIsAPlainToken) {
    // "v10" and 12 more bytes: 15 bytes, below the earlier version's form.
    const std::string stored = b64("v10" + std::string(12, 'k'));
    put_account(ms_account(stored));
    ASSERT_TRUE(*auth::build_session());
    EXPECT_EQ(server.requests(kTokenPath)[0].body,
              "client_id=00000000402b5328&refresh_token=" + stored + "&grant_type=refresh_token");
}

// The earlier version's form: "v10" | nonce | AES-256-GCM(key, token) | tag, with the key in
// "Local State" as Base64("DPAPI" + protected key).
class Migration : public Chain {
  protected:
    // Builds a sealed value the way the reader expects to take it apart. For a 15-byte token it
    // has 3 + 12 + 15 + 16 = 46 bytes; GCM keeps the length of the text.
    static std::string seal(const std::string &key, const std::string &nonce,
                            const std::string &plain) {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
        // The nonce length has to be set after the cipher is chosen and before the nonce itself is
        // given, hence the two init calls.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr);
        EVP_EncryptInit_ex(ctx, nullptr, nullptr,
                           reinterpret_cast<const unsigned char *>(key.data()),
                           reinterpret_cast<const unsigned char *>(nonce.data()));
        std::string out(plain.size(), '\0');
        int len = 0, tail = 0;
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                          reinterpret_cast<const unsigned char *>(plain.data()),
                          static_cast<int>(plain.size()));
        // GCM has no bytes left to write here, but the tag can be read only after this call.
        EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + len, &tail);
        std::string tag(16, '\0');
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
        EVP_CIPHER_CTX_free(ctx);
        return "v10" + nonce + out + tag;
    }
    // Takes the key blob with or without its "DPAPI" mark, so a test can leave the mark out. b64
    // adds the outer Base64 layer.
    void write_local_state(const std::string &key_blob) {
        testkit::write_all(store::data_dir() / "Local State",
                           Json{{"os_crypt", {{"encrypted_key", b64(key_blob)}}}}.dump());
    }

    // 32 bytes, the key length of AES-256. The nonce below has the usual 12 bytes of GCM.
    const std::string key = std::string(32, '\x5a');
    const std::string nonce = "nonce-012345";
};

TEST_F(Migration, EarlierVersionTokenIsDecryptedUsedAndReplaced) {
    // The key is protected by the same platform call that the reader undoes, so this works only
    // for the user running the test.
    write_local_state("DPAPI" + *platform::protect(key));
    put_account(ms_account(b64(seal(key, nonce, "V10-REFRESH-old"))));
    auto s = auth::build_session();
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(server.requests(kTokenPath)[0].body,
              "client_id=00000000402b5328&refresh_token=V10-REFRESH-old&grant_type=refresh_token");
    EXPECT_EQ(stored_refresh_plain(), "MS-REFRESH-NEW");
    expect_no_secret_on_disk();
}

TEST_F(Migration, EveryBrokenPieceGivesTheMigrationMessage) {
    const std::string good_token = b64(seal(key, nonce, "V10-REFRESH-old"));
    std::string tampered = seal(key, nonce, "V10-REFRESH-old");
    // Byte 20 is the sixth of the encrypted text, after 3 bytes of mark and 12 of nonce. Flipping
    // one bit keeps the length right, so only the tag check can notice it.
    tampered[20] ^= 1;
    // Each case breaks one piece and keeps the others good, so no failure hides behind another.
    // The short value has 3 + 12 + 5 = 20 bytes: enough for the earlier form, which starts at 16,
    // but not for the 16-byte tag. In the last case decryption succeeds, and 0x28 cannot follow
    // 0xc3 in UTF-8.
    const std::vector<std::pair<const char *, std::function<void()>>> cases = {
        {"no Local State", [&] { put_account(ms_account(good_token)); }},
        {"Local State not JSON",
         [&] {
             testkit::write_all(store::data_dir() / "Local State", "{broken");
             put_account(ms_account(good_token));
         }},
        {"key without DPAPI mark",
         [&] {
             write_local_state(*platform::protect(key));
             put_account(ms_account(good_token));
         }},
        {"key of 31 bytes",
         [&] {
             write_local_state("DPAPI" + *platform::protect(key.substr(1)));
             put_account(ms_account(good_token));
         }},
        {"key not protected for this user",
         [&] {
             write_local_state("DPAPI" + key);
             put_account(ms_account(good_token));
         }},
        {"tag does not verify",
         [&] {
             write_local_state("DPAPI" + *platform::protect(key));
             put_account(ms_account(b64(tampered)));
         }},
        {"too short for nonce and tag",
         [&] {
             write_local_state("DPAPI" + *platform::protect(key));
             put_account(ms_account(b64("v10" + nonce + "short")));
         }},
        {"plaintext not UTF-8",
         [&] {
             write_local_state("DPAPI" + *platform::protect(key));
             put_account(ms_account(b64(seal(key, nonce, "\xc3\x28"))));
         }},
    };
    for (auto &[name, prepare] : cases) {
        SCOPED_TRACE(name);
        // Removes the key file of the previous case, or "no Local State" would depend on the order
        // of the cases. A file that is already absent is no error.
        std::filesystem::remove(store::data_dir() / "Local State");
        prepare();
        auto s = auth::build_session();
        ASSERT_FALSE(s);
        // All causes share one text, since signing in again is the answer to each of them.
        EXPECT_EQ(s.error(),
                  "Не удалось перенести вход Microsoft из старой версии — войдите заново");
    }
    EXPECT_TRUE(server.requests().empty());
}

// A pure function, so it needs neither store nor server. It takes the part between the first and
// second full stop and does not look at the signature. Anything wrong, a claim that is a number
// included, gives an empty text and no error.
TEST(ReadXuid, TakesTheClaimOfThePayloadOrNothing) {
    const std::string claims = b64url(R"({"xuid":"123"})");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"h." + claims + ".sig", "123"},
        {"h." + claims, "123"},            // no second full stop
        {"h." + claims + "==.sig", "123"}, // trailing "=" stripped
        {"no-full-stop", ""},
        {"h.!!!.sig", ""},
        {"h." + b64url("not json") + ".s", ""},
        {"h." + b64url(R"({"xuid":123})") + ".s", ""},
        {"h." + b64url(R"([1])") + ".s", ""},
        {"", ""},
    };
    for (auto &[token, xuid] : cases)
        EXPECT_EQ(auth::read_xuid(token), xuid) << token;
}

// The token need not have the three-part form. It is passed on unchanged, and only the value read
// from its claims is empty, so a missing xuid does not stop the game from starting.
TEST_F(Chain, SessionWithATokenWithoutFullStopHasAnEmptyXuid) {
    put_account(ms_account(*store::protect_text("OLD-REFRESH")));
    server.route(kLoginPath, json(R"({"access_token":"opaque-MC-SECRET"})"));
    auto s = auth::build_session();
    ASSERT_TRUE(s && *s);
    EXPECT_EQ((*s)->xuid, "");
    EXPECT_EQ((*s)->access_token, "opaque-MC-SECRET");
}

// The UI side of "auth:microsoft", played by a proxy that answers the reply channel.
class MicrosoftCommand : public Chain {
  protected:
    // Passes the reply channel of a request to open the login window to f and ignores other
    // messages. The pointer is moved, so the message keeps no share of it and f alone decides when
    // the channel is dropped.
    void answer_with(std::function<void(std::shared_ptr<std::promise<api::LoginOutcome>>)> f) {
        api::install_ui_proxy([f](api::UiMessageV &&m) {
            if (auto *open = std::get_if<api::UiMessage::OpenLogin>(&m))
                f(std::move(open->reply));
            return true;
        });
    }
    void TearDown() override {
        // The proxy is removed first, so no later test can reach this one's callback. The base
        // TearDown is then called by name, because this override replaces it and the store would
        // otherwise not be reset.
        api::install_ui_proxy({});
        Chain::TearDown();
    }
};

TEST_F(MicrosoftCommand, CodeFromTheWindowSignsInAndAnswersTheList) {
    answer_with([](auto reply) { reply->set_value(std::string("CODE-1")); });
    auto r = api::cmd_auth_microsoft(Json());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["selected"], "ms:" + kProfileId);
    EXPECT_EQ((*r)["accounts"][0]["name"], "Alex");
    // The "&" after the code shows that the value ends there and nothing was added to it.
    EXPECT_NE(server.requests(kTokenPath)[0].body.find("code=CODE-1&"), std::string::npos);
}

TEST_F(MicrosoftCommand, WindowMessagesPassUnchangedAndADroppedChannelIsACancel) {
    // The window side answers with an error instead of a code, and its text must reach the caller
    // word for word.
    answer_with([](auto reply) { reply->set_value(util::err("Окно входа уже открыто")); });
    auto r = api::cmd_auth_microsoft(Json());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Окно входа уже открыто");

    // Destroying the promise without a value wakes the waiting side with a broken promise, which
    // must be read as a cancel and not as a failure.
    answer_with([](auto reply) { reply.reset(); });
    r = api::cmd_auth_microsoft(Json());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Вход отменён");

    // The channel dropped later, from another thread, while the request waits.
    answer_with([](auto reply) {
        // The lambda owns the channel and is mutable because reset changes the captured pointer.
        // The 50 ms give the command time to begin waiting, so this covers a drop during the wait
        // and not before it.
        std::thread([reply = std::move(reply)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            reply.reset();
        }).detach();
    });
    r = api::cmd_auth_microsoft(Json());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Вход отменён");
    // None of the three attempts produced a code, so nothing may have been sent to the token
    // service or any later step.
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
