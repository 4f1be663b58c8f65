// auth/skins.cpp against local fakes: the Minecraft chain and session server over http, the
// textures host over TLS with a test CA, and the UI thread's file dialogs played by a proxy.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>

#include "api/skins.h"
#include "api_base/events.h"
#include "auth/auth.h"
#include "auth/skins.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "store/store.h"
#include "support/clock.h"
#include "support/fake_server.h"
#include "support/temp_env.h"
#include "util/base64.h"

namespace {

using testkit::Reply;
using util::Json;
namespace fs = std::filesystem;

// 32 hex digits without hyphens, the form the public profile path ends in. It must stay defined
// above kPublicPath, which is built from it during static initialisation.
const std::string kProfileId = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
// The tail MC-SECRET is a marker: the refused-upload test searches error texts for it, so changing
// the token means changing that list too.
const std::string kMcToken = "eyJhbGciOiJIUzI1NiJ9.e30.MC-SECRET";
const std::string kSkinsPath = "/mc/minecraft/profile/skins";
const std::string kProfilePath = "/mc/minecraft/profile";
const std::string kTokenPath = "/live/oauth20_token.srf";
// The first /session is the fake server's prefix for the session host, the second belongs to the
// service's own path. The /mc, /live, /xbl and /xsts prefixes likewise let one server play several
// hosts without their paths colliding.
const std::string kPublicPath = "/session/session/minecraft/profile/" + kProfileId;

const char *kBadImage = "Некорректное изображение";
const char *kNeed64 = "Нужен PNG размером 64×64";

// Writes the most significant byte first, as PNG sizes are stored: 64 becomes 00 00 00 40. The
// shift is a signed int because the loop ends when it drops from 0 to -8.
std::string be32(uint32_t v) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<char>((v >> shift) & 0xff));
    return s;
}

// Signature, IHDR with the size, then bytes a text-minded encoder would mangle.
std::string png(uint32_t width, uint32_t height) {
    // Signature (8), length (4), IHDR (4), width (4) and height (4) fill 24 bytes, so the height
    // ends at offset 23. Tests cut the image to 23 bytes to take away just the last byte of the
    // height.
    std::string s("\x89PNG\r\n\x1a\n", 8);
    s += be32(13) + "IHDR" + be32(width) + be32(height);
    // The explicit length 13 is needed because the literal holds zero bytes; without it the string
    // would end after the first two. The line breaks and dashes resemble multipart delimiters, so
    // a form writer that treats the file as text would show up. The whole image is 37 bytes.
    s += std::string("\x08\x06\x00\x00\x00\r\n\x00\xff--\r\n", 13);
    return s;
}

std::string data_url(std::string_view bytes) {
    return "data:image/png;base64," + util::base64_encode(bytes);
}

// Reply::ok fills in the body and type, then the status is overwritten, so refusals can carry a
// JSON body as well.
Reply json(const Json &body, int status = 200) {
    Reply r = Reply::ok(body.dump(), "application/json");
    r.status = status;
    return r;
}

// Two messages split the refusals: kBadImage when the prefix or the base64 is wrong, kNeed64 when
// the bytes decode but are not a 64×64 PNG. A text that fails on the prefix never gets as far as
// the size message.
TEST(DecodeSkinDataUrl, AcceptsOnly64By64PngsBehindThePrefix) {
    const std::string square = png(64, 64);
    auto ok = api::decode_skin_data_url(data_url(square));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, square);

    // Index 2 is the N of the signature, so the size fields stay valid and only the signature
    // check can refuse this image.
    std::string not_png = square;
    not_png[2] = 'X';
    // 37 bytes encode to 52 characters ending in two padding signs; dropping one leaves 51, which
    // is no whole number of four-character groups. With the 22-character prefix the text is 73
    // long, so the row below uses it as it stands.
    const std::string unpadded = data_url(square).substr(0, data_url(square).size() - 1);
    const struct {
        std::string text;
        const char *error;
    } refused[] = {
        {data_url(png(64, 32)), kNeed64},
        {data_url(png(32, 64)), kNeed64},
        {data_url(square.substr(0, 23)), kNeed64},
        {data_url(not_png), kNeed64},
        {"data:image/png;base64,", kNeed64}, // the bare prefix decodes to no bytes at all
        {"data:image/png;base64,@@@@", kBadImage},
        {unpadded.size() % 4 == 0 ? unpadded + "=" : unpadded, kBadImage},
        {"data:image/jpeg;base64," + util::base64_encode(square), kBadImage},
        {"data:image/png;base64", kBadImage},
        {"", kBadImage},
    };
    for (auto &c : refused) {
        auto r = api::decode_skin_data_url(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

// The UI thread's side of the file dialogs: answers every request with `answer` and keeps it.
class DialogAnswerer {
  public:
    // The proxy captures this, so the object must outlive every dialog request; the destructor
    // installs an empty proxy for that reason. Messages of other kinds are accepted and ignored.
    DialogAnswerer() {
        api::install_ui_proxy([this](api::UiMessageV &&m) {
            if (auto *d = std::get_if<api::UiMessage::FileDialog>(&m)) {
                // Held while recording and answering, since the proxy may be called from a
                // different thread than the one that calls answer() or asked().
                std::lock_guard lk(mu_);
                // Recorded before the answer is looked at, so a request that gets no reply still
                // counts in asked().
                asked_.push_back(d->request);
                if (answer_)
                    d->reply->set_value(*answer_);
                // No answer: the reply is dropped, as when the loop has gone.
            }
            return true;
        });
    }
    ~DialogAnswerer() { api::install_ui_proxy({}); }
    // The outer optional decides whether a reply is sent at all. An empty one leaves the promise
    // unset, while a default FileDialogAnswer is a real reply that names no file. The setting
    // stays in force for later dialogs until it is changed.
    void answer(std::optional<api::FileDialogAnswer> a) {
        std::lock_guard lk(mu_);
        answer_ = std::move(a);
    }
    // Returns a copy made under the lock, so the caller can inspect it while the proxy goes on
    // appending.
    std::vector<api::FileDialogRequest> asked() const {
        std::lock_guard lk(mu_);
        return asked_;
    }

  private:
    mutable std::mutex mu_;
    std::optional<api::FileDialogAnswer> answer_;
    std::vector<api::FileDialogRequest> asked_;
};

// Gives each test a fresh home, a working Microsoft sign-in chain, an empty skin list and an
// upload route that accepts everything. Tests then replace single routes to make one step fail; a
// later route() for the same path takes over from the earlier one.
class Skins : public ::testing::Test {
  protected:
    void SetUp() override {
        store::reset_for_tests();
        ca.trust();
        // The code under test keeps using the public addresses, and this table redirects them to
        // the fakes. Only the https form of the textures host is listed, so a plain http skin
        // address reaches the fake only if the code first turns it into https.
        testkit::write_endpoints(env.root(),
                                 {{"https://login.live.com/", server.url("/live/")},
                                  {"https://user.auth.xboxlive.com/", server.url("/xbl/")},
                                  {"https://xsts.auth.xboxlive.com/", server.url("/xsts/")},
                                  {"https://api.minecraftservices.com/", server.url("/mc/")},
                                  {"https://sessionserver.mojang.com/", server.url("/session/")},
                                  {"https://textures.minecraft.net", textures.url()}});
        // Has to follow write_endpoints, because the table just written takes effect through this
        // reload.
        net::reload_endpoints_for_tests();
        server.route(kTokenPath, json({{"access_token", "MS-ACCESS-SECRET"},
                                       {"refresh_token", "MS-REFRESH-NEW"}}));
        // One body serves both Xbox steps, so XBL-SECRET stands for either token. The extra braces
        // around uhs make xui an array holding one object.
        const Json xbox{{"Token", "XBL-SECRET"}, {"DisplayClaims", {{"xui", {{{"uhs", "u1"}}}}}}};
        server.route("/xbl/user/authenticate", json(xbox));
        server.route("/xsts/xsts/authorize", json(xbox));
        server.route("/mc/authentication/login_with_xbox", json({{"access_token", kMcToken}}));
        profile_skins(Json::array());
        server.route(kSkinsPath, Reply::ok("{}", "application/json"));
    }
    // Runs before the fixture's members are destroyed, so the store is reset while the temporary
    // environment still exists.
    void TearDown() override { store::reset_for_tests(); }

    void profile_skins(const Json &skins) {
        server.route(kProfilePath, json({{"id", kProfileId}, {"name", "Alex"}, {"skins", skins}}));
    }
    // Saving also makes this the account in use: tests that add the offline Steve first rely on
    // it. The uuid is a parameter apart from the id, so a test can store a hyphenated or malformed
    // one.
    static void microsoft_account(const std::string &uuid = kProfileId) {
        auth::save_account({{"id", "ms:" + kProfileId},
                            {"type", "microsoft"},
                            {"name", "Alex"},
                            {"uuid", uuid},
                            {"refresh", "MS-REFRESH-PLAIN"}});
    }
    // The public profile answer whose textures value holds `textures`.
    void public_textures(const Json &textures) {
        // The textures object travels as base64 of a JSON text inside a property's value, so the
        // reader has to decode and parse a second time.
        const std::string value = util::base64_encode(Json{{"textures", textures}}.dump());
        server.route(
            kPublicPath,
            json({{"id", kProfileId}, {"properties", {{{"name", "textures"}, {"value", value}}}}}));
    }
    // Each call overwrites the same chosen.png, so only the latest bytes exist; set the dialog's
    // answer and run the command before calling it again.
    fs::path file_with(const std::string &bytes) {
        const fs::path p = env.home() / "chosen.png";
        testkit::write_all(p, bytes);
        return p;
    }

    // Declaration order matters: the CA keeps its files under env and the textures server needs
    // the CA. Destruction runs in reverse, so the dialog proxy is removed first and the
    // environment goes last.
    testkit::TempEnv env;
    testkit::TestCa ca{env.root() / "ca"};
    testkit::FakeServer server;
    testkit::FakeServer textures{ca};
    testkit::FastSleeper sleeper;
    DialogAnswerer dialogs;
};

// The boundary libcurl chose, from the request's Content-Type.
std::string boundary_of(const testkit::Request &sent) {
    const std::string type = sent.header("content-type");
    const std::string prefix = "multipart/form-data; boundary=";
    // EXPECT is used because ASSERT would need a function returning void. Execution therefore
    // continues after a mismatch, and the min below keeps substr from throwing when the header is
    // shorter than the 30-character prefix.
    EXPECT_EQ(type.rfind(prefix, 0), 0u) << type;
    const std::string boundary = type.substr(std::min(prefix.size(), type.size()));
    EXPECT_GE(boundary.size(), 16u) << type;
    return boundary;
}

// The whole form as it must arrive, byte for byte, around the boundary that came with it.
std::string expected_body(const testkit::Request &sent, const std::string &variant,
                          const std::string &bytes) {
    // The boundary differs from request to request, so it is read from the request itself. The
    // rest is fixed: variant before file, CRLF line ends, and two extra dashes after the last
    // boundary.
    const std::string b = boundary_of(sent);
    return "--" + b +
           "\r\n"
           "Content-Disposition: form-data; name=\"variant\"\r\n"
           "\r\n" +
           variant + "\r\n--" + b +
           "\r\n"
           "Content-Disposition: form-data; name=\"file\"; filename=\"skin.png\"\r\n"
           "Content-Type: image/png\r\n"
           "\r\n" +
           bytes + "\r\n--" + b + "--\r\n";
}

TEST_F(Skins, ApplyUploadsTheMultipartFormByteForByteAndOnlyExactSlimIsSlim) {
    microsoft_account();
    const std::string square = png(64, 64);
    const struct {
        Json variant;
        const char *sent;
    } cases[] = {
        {"slim", "slim"}, {"SLIM", "classic"}, {"classic", "classic"}, {nullptr, "classic"}};
    for (auto &c : cases) {
        Json arg{{"dataUrl", data_url(square)}};
        // The null row leaves the key out instead of sending null, so it covers an argument
        // without any variant.
        if (!c.variant.is_null())
            arg["variant"] = c.variant;
        auto r = api::cmd_char_apply(arg);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_null());
        // The fake keeps earlier requests, so the last entry is the one this round sent; after
        // four rounds the total must be four.
        auto sent = server.requests(kSkinsPath);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().method, "POST");
        EXPECT_EQ(sent.back().header("authorization"), "Bearer " + kMcToken);
        EXPECT_EQ(sent.back().body, expected_body(sent.back(), c.sent, square)) << c.variant;
    }
    EXPECT_EQ(server.hits(kSkinsPath), 4u);
}

TEST_F(Skins, RefusedUploadShowsTheClientsTextAndNoSecret) {
    microsoft_account();
    server.route(kSkinsPath, json({{"errorMessage", "Invalid skin"}}, 400));
    auto r = api::cmd_char_apply({{"dataUrl", data_url(png(64, 64))}, {"variant", "slim"}});
    ASSERT_FALSE(r);
    // The text names the public address although the request went to the fake, and the server's
    // own errorMessage does not appear in it.
    EXPECT_EQ(r.error(), "Mojang не принял скин: HTTP 400: "
                         "https://api.minecraftservices.com/minecraft/profile/skins");

    // A dropped connection has no HTTP status, and the rest of the text comes from the transport,
    // so only the beginning is compared.
    server.route(kSkinsPath, Reply::drop());
    r = api::cmd_char_apply({{"dataUrl", data_url(png(64, 64))}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Mojang не принял скин: ", 0), 0u) << r.error();
    // MS-REFRESH is cut short on purpose: it matches both the stored MS-REFRESH-PLAIN and the
    // MS-REFRESH-NEW that the token route hands out.
    for (const char *secret : {"MC-SECRET", "MS-REFRESH", "MS-ACCESS", "XBL-SECRET"})
        EXPECT_EQ(r.error().find(secret), std::string::npos) << r.error();
}

TEST_F(Skins, UploadNeedsAMicrosoftSessionAndAValidImageFirst) {
    const char *kOnlyMicrosoft = "Скин можно сменить только у аккаунта Microsoft";
    auto r = api::cmd_char_apply({{"dataUrl", data_url(png(64, 64))}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kOnlyMicrosoft); // no account at all

    ASSERT_TRUE(auth::add_offline_account("Steve"));
    r = api::cmd_char_apply({{"dataUrl", data_url(png(64, 64))}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kOnlyMicrosoft);

    microsoft_account();
    r = api::cmd_char_apply({{"dataUrl", data_url(png(64, 32))}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNeed64);
    // An argument that is not an object is treated like one without an image and ends in an
    // ordinary error.
    r = api::cmd_char_apply(Json("not an object"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kBadImage);

    // A failing session ends the upload with the chain's own message.
    server.route(kTokenPath, json({{"error", "invalid_grant"}}, 400));
    r = api::cmd_char_apply({{"dataUrl", data_url(png(64, 64))}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Вход Microsoft для Alex устарел — войдите заново в «Аккаунтах»");
    // Counts over the whole test: none of the five refusals above got as far as the upload
    // address.
    EXPECT_EQ(server.hits(kSkinsPath), 0u);
}

TEST_F(Skins, AuthSkinUploadsAChosenFileOf64By64Or64By32) {
    microsoft_account();
    const std::string old_format = png(64, 32);
    // The 64×32 format passes here, while cmd_char_apply refuses it. The variant arrives as a bare
    // string, and SLIM in capitals again goes out as classic.
    dialogs.answer(file_with(old_format).string());
    auto r = api::cmd_auth_skin(Json("SLIM"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Json(true));
    ASSERT_EQ(server.hits(kSkinsPath), 1u);
    const auto sent = server.requests(kSkinsPath)[0];
    EXPECT_EQ(sent.body, expected_body(sent, "classic", old_format));

    ASSERT_EQ(dialogs.asked().size(), 1u);
    // Must be a copy, not a reference into the result: asked() returns a temporary vector that is
    // gone at the end of the statement.
    const api::FileDialogRequest asked = dialogs.asked()[0];
    EXPECT_FALSE(asked.save);
    EXPECT_EQ(asked.title, "Скин");
    EXPECT_EQ(asked.filter_name, "PNG");
    EXPECT_EQ(asked.filter_extension, "png");

    std::string not_png = png(64, 64);
    not_png[1] = 'J';
    // Three ways to fail: a header one byte short, a signature with its P replaced, and a
    // well-formed header with the unsupported height 16.
    for (const std::string &bytes : {png(64, 64).substr(0, 23), not_png, png(64, 16)}) {
        dialogs.answer(file_with(bytes).string());
        r = api::cmd_auth_skin(Json("slim"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Нужен PNG размером 64×64 или 64×32");
    }

    dialogs.answer((env.home() / "missing.png").string());
    r = api::cmd_auth_skin(Json("slim"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("missing.png"), std::string::npos) << r.error();

    dialogs.answer(std::nullopt); // cancelled
    r = api::cmd_auth_skin(Json("slim"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Json(false));
    // Still the single upload from the start of the test: refused files, the unreadable path and
    // the cancelled dialog sent nothing.
    EXPECT_EQ(server.hits(kSkinsPath), 1u);
}

TEST_F(Skins, OpenAnswersTheDataUrlOfA64By64FileOnly) {
    const std::string square = png(64, 64);
    dialogs.answer(file_with(square).string());
    auto r = api::cmd_char_open(Json());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Json(data_url(square)));

    for (const std::string &bytes : {png(64, 32), square.substr(0, 23)}) {
        dialogs.answer(file_with(bytes).string());
        r = api::cmd_char_open(Json());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kNeed64);
    }

    // A reply without a file and no reply at all must look the same to the caller: success with a
    // null value, not an error.
    dialogs.answer(api::FileDialogAnswer{}); // the dialog answered "nothing chosen"
    r = api::cmd_char_open(Json());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    dialogs.answer(std::nullopt); // the UI side dropped the request
    r = api::cmd_char_open(Json());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
}

TEST_F(Skins, SaveChecksTheImageBeforeAnyDialogThenReplacesTheChosenFile) {
    auto r = api::cmd_char_save(Json(data_url(png(64, 32))));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNeed64);
    // An image that cannot be saved must be refused before the user is asked for a place to put
    // it.
    EXPECT_TRUE(dialogs.asked().empty());

    const std::string square = png(64, 64);
    const fs::path target = env.home() / "out.png";
    // The old content is 1000 bytes and the image only 37, so writing over it without truncating
    // would leave a tail that the comparison below catches.
    testkit::write_all(target, std::string(1000, 'x'));
    dialogs.answer(target.string());
    r = api::cmd_char_save(Json(data_url(square)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Json(true));
    EXPECT_EQ(testkit::read_all(target), square);
    ASSERT_EQ(dialogs.asked().size(), 1u);
    const api::FileDialogRequest asked = dialogs.asked()[0];
    EXPECT_TRUE(asked.save);
    EXPECT_EQ(asked.title, "Сохранить скин");
    EXPECT_EQ(asked.proposed_name, "skin.png");
    EXPECT_EQ(asked.filter_name, "PNG");
    EXPECT_EQ(asked.filter_extension, "png");

    // The folder does not exist, so the write itself fails; the error has to name the file.
    dialogs.answer((env.home() / "no-such-folder" / "skin.png").string());
    r = api::cmd_char_save(Json(data_url(square)));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("skin.png"), std::string::npos) << r.error();

    dialogs.answer(std::nullopt);
    r = api::cmd_char_save(Json(data_url(square)));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json(false));
}

TEST_F(Skins, ProfileSkinIsTheActiveSkinFetchedOverHttpsFromTheTexturesHost) {
    microsoft_account();
    const std::string square = png(64, 64);
    textures.route("/texture/abc", Reply::ok(square, "image/png"));
    // The inactive entry comes first, so code that simply took the first skin would ask for
    // /texture/old, which has no image here.
    profile_skins(
        Json::array({{{"state", "INACTIVE"}, {"url", "http://textures.minecraft.net/texture/old"}},
                     {{"state", "ACTIVE"},
                      {"url", "http://textures.minecraft.net/texture/abc"},
                      {"variant", "SLIM"}}}));
    auto r = api::cmd_char_account_skin(Json());
    ASSERT_TRUE(r) << r.error();
    // The profile's SLIM comes back in lower case, unlike uploads, where capitals count as
    // classic. The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(*r, (Json{{"dataUrl", data_url(square)}, {"variant", "slim"}}));

    auto fetched = textures.requests("/texture/abc");
    ASSERT_EQ(fetched.size(), 1u);
    // The textures host must not receive the Minecraft token, although the profile request just
    // before it carries one.
    EXPECT_EQ(fetched[0].header("authorization"), "");
    EXPECT_EQ(server.requests(kProfilePath).back().header("authorization"), "Bearer " + kMcToken);
    EXPECT_EQ(server.hits(kPublicPath), 0u);
}

TEST_F(Skins, FailedRefreshFallsBackToThePublicSessionServer) {
    microsoft_account("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"); // hyphens never reach the address
    server.route(kTokenPath, json({{"error", "invalid_grant"}}, 400));
    public_textures({{"SKIN",
                      {{"url", "http://textures.minecraft.net/texture/def"},
                       {"metadata", {{"model", "slim"}}}}}});
    const std::string square = png(64, 64);
    textures.route("/texture/def", Reply::ok(square, "image/png"));
    auto r = api::cmd_char_account_skin(Json());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Json{{"dataUrl", data_url(square)}, {"variant", "slim"}}));
    ASSERT_EQ(server.hits(kPublicPath), 1u);
    EXPECT_EQ(server.requests(kPublicPath)[0].header("authorization"), "");
    // Without a refreshed session there is no Minecraft token, so the profile address is not even
    // tried.
    EXPECT_EQ(server.hits(kProfilePath), 0u);

    // A profile without an active skin falls back the same way; no model means classic.
    server.route(kTokenPath, json({{"access_token", "MS-ACCESS-SECRET"}}));
    profile_skins(Json::array({{{"state", "INACTIVE"}, {"url", "x"}}}));
    public_textures({{"SKIN", {{"url", "https://textures.minecraft.net/texture/def"}}}});
    r = api::cmd_char_account_skin(Json());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["variant"], "classic");
    EXPECT_EQ(server.hits(kPublicPath), 2u);
}

TEST_F(Skins, ProfileSkinFailuresEndWithTheirMessage) {
    const std::string square = png(64, 64);
    textures.route("/texture/ok", Reply::ok(square, "image/png"));
    textures.route("/texture/old", Reply::ok(png(64, 32), "image/png"));
    textures.route("/texture/gone", Reply::with_status(404));
    textures.route("/texture/cut", Reply::cut_short(square, 10));
    const Json no_textures{{"id", kProfileId},
                           {"properties", {{{"name", "other"}, {"value", "e30="}}}}};
    // Rows with an active_url test the signed-in profile; rows with null leave the skin list empty
    // and go on to the public lookup. Routes persist from row to row, so a new null row must set
    // textures or public_answer, or it will see the answer of an earlier row.
    const struct {
        const char *label;
        Json active_url; // null: no active skin, the public lookup answers
        std::optional<Json> textures;
        std::optional<Json> public_answer;
        std::string error;
        int public_status = 200;
    } cases[] = {
        {"other host", "https://skins.example.net/texture/ok", {}, {}, "Неожиданный адрес скина"},
        {"look-alike host",
         "http://textures.minecraft.net.example.net/texture/ok",
         {},
         {},
         "Неожиданный адрес скина"},
        {"the textures host as user info",
         "https://textures.minecraft.net@skins.example.net/texture/ok",
         {},
         {},
         "Неожиданный адрес скина"},
        {"user info on the textures host",
         "https://someone@textures.minecraft.net/texture/ok",
         {},
         {},
         "Неожиданный адрес скина"},
        {"no slash after the host",
         "https://textures.minecraft.net",
         {},
         {},
         "Неожиданный адрес скина"},
        {"old format",
         "http://textures.minecraft.net/texture/old",
         {},
         {},
         "Скин в профиле старого формата 64×32 — загрузите свой PNG 64×64"},
        {"download refused",
         "http://textures.minecraft.net/texture/gone",
         {},
         {},
         "Не удалось скачать скин"},
        {"no textures property", nullptr, {}, no_textures, "В профиле нет скина"},
        {"no properties at all", nullptr, {}, Json{{"id", kProfileId}}, "В профиле нет скина"},
        {"default skin",
         nullptr,
         Json{{"CAPE", {{"url", "x"}}}},
         {},
         "В профиле нет скина (используется стандартный Steve/Alex)"},
        {"null skin address",
         nullptr,
         Json{{"SKIN", {{"url", nullptr}}}},
         {},
         "В профиле нет скина (используется стандартный Steve/Alex)"},
        {"public address elsewhere",
         nullptr,
         Json{{"SKIN", {{"url", "http://example.net/t"}}}},
         {},
         "Неожиданный адрес скина"},
        {"public answer refused",
         nullptr,
         {},
         Json{{"code", 404}},
         "404: https://sessionserver.mojang.com/session/minecraft/profile/" + kProfileId,
         404},
    };
    microsoft_account();
    for (auto &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.active_url.is_null())
            profile_skins(Json::array());
        else
            profile_skins(Json::array({{{"state", "ACTIVE"}, {"url", c.active_url}}}));
        if (c.textures)
            public_textures(*c.textures);
        if (c.public_answer)
            server.route(kPublicPath, json(*c.public_answer, c.public_status));
        // The count grows over the rows, so it is taken afresh before each command.
        const size_t fetched_before = textures.requests().size();
        auto r = api::cmd_char_account_skin(Json());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        // Comparing the message is not enough here: an unexpected address must be refused before
        // any connection, so the textures server's count may not move.
        if (c.error == "Неожиданный адрес скина") {
            EXPECT_EQ(textures.requests().size(), fetched_before);
        }
    }

    // A body that breaks off is a read failure with the client's own text.
    profile_skins(Json::array(
        {{{"state", "ACTIVE"}, {"url", "https://textures.minecraft.net/texture/cut"}}}));
    auto r = api::cmd_char_account_skin(Json());
    ASSERT_FALSE(r);
    // The download began with a good status, so the failure must not be reported with the text
    // used for a refused download.
    EXPECT_NE(r.error(), "Не удалось скачать скин");
    EXPECT_FALSE(r.error().empty());
}

TEST_F(Skins, ProfileSkinNeedsAMicrosoftAccountWithAHexUuid) {
    const char *kOnlyMicrosoft = "Скин из профиля доступен только для аккаунта Microsoft";
    auto r = api::cmd_char_account_skin(Json());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kOnlyMicrosoft);
    ASSERT_TRUE(auth::add_offline_account("Steve"));
    r = api::cmd_char_account_skin(Json());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kOnlyMicrosoft);
    // Without a Microsoft account the command stops before any network traffic, so neither the
    // sign-in chain nor the public lookup is contacted.
    EXPECT_TRUE(server.requests().empty());

    // The refresh fails, so the stored uuid would be the next thing to reach an address.
    server.route(kTokenPath, json({{"error", "invalid_grant"}}, 400));
    // The second value starts with 32 valid digits, so checking only the beginning would let it
    // through; the others are a relative path, eight digits and nothing. The vector type is
    // spelled out because the list mixes std::string with literals.
    for (const std::string &uuid :
         std::vector<std::string>{"../../minecraft/profile", kProfileId + "?x=1", "0f1e2d3c", ""}) {
        microsoft_account(uuid);
        r = api::cmd_char_account_skin(Json());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Неверный UUID профиля Minecraft") << uuid;
    }
    // The token requests are expected in this list; what may not appear is a path starting with
    // /session/, which would mean a malformed uuid had been put into an address.
    for (auto &req : server.requests())
        EXPECT_EQ(req.path.rfind("/session/", 0), std::string::npos) << req.path;
}

} // namespace
