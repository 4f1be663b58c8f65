// The Microsoft sign-in chain: OAuth token, Xbox Live, XSTS, Minecraft services, and the
// session built from the stored refresh token. Tokens never reach a log or an error text.
#include <fmt/format.h>

#include "auth/auth.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "net/url.h"
#include "store/store.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace auth {

namespace {

constexpr const char *kNoMinecraft = "На этом аккаунте Microsoft нет купленного Minecraft";
constexpr const char *kUnreadable = "Не удалось расшифровать вход Microsoft — войдите заново";
constexpr const char *kBadBase64 = "Сохранённый вход Microsoft повреждён: неверная запись Base64";
constexpr const char *kBadUtf8 = "Сохранённый вход Microsoft повреждён: текст не в UTF-8";
constexpr const char *kProtectedPrefix = "dpapi:";
// Replies of these services are small; anything longer is not one of them.
constexpr size_t kReplyLimit = 1 << 20;

// One exchange, no retry and no mirror. An error status is an answer (its body is read);
// Err only when no answer came.
struct Answer {
    long status = 0;
    std::string body;
    bool success() const { return status < 400; }
};

util::Result<Answer> send_once(std::string method, const std::string &url,
                               std::vector<net::Header> headers, net::Body body = {}) {
    const net::Reply r = net::send(net::Request{.method = std::move(method),
                                                .url = url,
                                                .headers = std::move(headers),
                                                .body = std::move(body),
                                                .deadline = net::timeouts().request,
                                                .limit = kReplyLimit,
                                                .error_body = true});
    // The order of these tests matters. A body over the limit is refused whatever its status; an
    // error status comes next, ahead of the ok test, so that its body still reaches the caller;
    // what then remains without ok is a failed exchange.
    if (r.too_long)
        return util::err(r.error);
    if (r.status >= 400)
        return Answer{.status = r.status, .body = r.body};
    if (!r.ok)
        return util::err(r.error);
    return Answer{.status = r.status, .body = r.body};
}

// URL-safe alphabet without padding (the JWT payload); nothing when invalid.
std::optional<std::string> base64url_decode(std::string_view text) {
    // A length of 4n+1 leaves one character of 6 bits, too few for a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string standard;
    standard.reserve(text.size() + 3);
    for (char c : text) {
        // Characters of the standard alphabet are refused before the translation, which would
        // otherwise let a mix of both alphabets through.
        if (c == '+' || c == '/' || c == '=')
            return std::nullopt;
        standard.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
    }
    // Brings the length back to a multiple of four: "-_8" becomes "+/8" and then "+/8=", the bytes
    // FB FF.
    while (standard.size() % 4 != 0)
        standard.push_back('=');
    return util::base64_decode(standard);
}

// The JSON reader's message without the piece of input it quotes: a reply that is not JSON may
// still hold a token.
std::string reader_error(const std::string &message) {
    // A message ending in "invalid literal; last read: 'abc'" is cut after "literal"; one without
    // the mark passes whole.
    const size_t quoted = message.find("; last read:");
    return quoted == std::string::npos ? message : message.substr(0, quoted);
}

util::Result<Json> parse_reply(const std::string &body) {
    Json doc;
    std::string error;
    if (!util::try_parse(body, doc, &error))
        return util::err(reader_error(error));
    return doc;
}

// "user.auth.xboxlive.com" of "https://user.auth.xboxlive.com/user/authenticate".
std::string host_of(std::string_view url) {
    // An address that cannot be parsed gives an empty host, not an error.
    auto parts = net::parse_url(url);
    return parts ? parts->host : std::string();
}

// Finds the player's message for the XErr number of an error reply. Nothing, for an absent or
// unlisted number, lets post_xbox_json fall back to its general text.
std::optional<std::string> xerr_message(const Json &reply) {
    const Json &x = util::member(reply, "XErr");
    if (!x.is_number_integer())
        return std::nullopt;
    // A negative number also counts as an integer in this JSON type, and reading it as uint64_t
    // would wrap it to a huge value.
    if (x.is_number_integer() && !x.is_number_unsigned() && x.get<int64_t>() < 0)
        return std::nullopt;
    // The codes lie above 2147483647, the largest signed 32-bit value, so they are compared in 64
    // bits.
    switch (x.get<uint64_t>()) {
    case 2148916233ULL:
        return "У этого аккаунта Microsoft нет профиля Xbox — создайте его на сайте Xbox";
    case 2148916235ULL:
        return "Xbox Live недоступен в вашей стране";
    case 2148916236ULL:
    case 2148916237ULL:
    case 2148916238ULL:
        return "Детский аккаунт: взрослый должен добавить его в семью Microsoft";
    default:
        return std::nullopt;
    }
}

// The refresh token of a stored `refresh` value, in the order its forms are recognised.
util::Result<std::string> stored_refresh_token(const std::string &s) {
    // run_chain leaves this field empty when the token could not be protected, so an empty value
    // asks for a new sign-in like one that cannot be decrypted.
    if (s.empty())
        return util::err(kUnreadable);
    const std::string_view prefix = kProtectedPrefix;
    if (s.compare(0, prefix.size(), prefix) == 0) {
        auto sealed = util::base64_decode(std::string_view(s).substr(prefix.size()));
        if (!sealed)
            return util::err(kBadBase64);
        auto plain = store::dpapi_transform(*sealed, store::Direction::Unprotect);
        if (!plain)
            return util::err(kUnreadable);
        // Decryption can succeed and still yield bytes that are not text; they are stopped here,
        // before they could go into the token request.
        if (!util::is_valid_utf8(*plain))
            return util::err(kBadUtf8);
        return *plain;
    }
    // Both conditions are needed: a value that is not Base64, or that decodes to something without
    // "v10" in front, is no error but falls through and is used as the token itself.
    if (auto decoded = util::base64_decode(s);
        decoded && decoded->size() >= 16 && decoded->compare(0, 3, "v10") == 0)
        return migrate_old_token(*decoded);
    return s;
}

// What a finished chain saves: the account it signed in and, for a refresh, the token that was
// used (kept when the reply brings no new one) and the id that must still be stored.
struct Refreshing {
    std::string used_token;
    Json stored_id;
};

// Each service trades the token of the one before for its own: Microsoft, Xbox Live, XSTS, then
// Minecraft, whose token opens the profile. The first failure returns at once, and the store is
// written only after the profile has been read, so a broken chain leaves the saved account as it
// was. A null refreshing means a new sign-in.
util::Result<Session> run_chain(const Json &token_reply, const Refreshing *refreshing) {
    const net::Endpoints &e = net::endpoints();
    const Json &ms_token = util::member(token_reply, "access_token");
    if (!ms_token.is_string())
        return util::err("Microsoft не выдал токен");

    // SiteName is taken from the configured address, so a changed endpoint brings its own host
    // name along.
    auto xbl = post_xbox_json(e.xbox_user_auth_url,
                              Json{{"Properties",
                                    {{"AuthMethod", "RPS"},
                                     {"SiteName", host_of(e.xbox_user_auth_url)},
                                     {"RpsTicket", "d=" + ms_token.get<std::string>()}}},
                                   {"RelyingParty", e.xbox_relying_party},
                                   {"TokenType", "JWT"}});
    if (!xbl)
        return util::propagate(xbl);

    // Json::array spells out the list of one token; bare braces around a single value could be
    // read as the value itself.
    auto xsts = post_xbox_json(e.xsts_url,
                               Json{{"Properties",
                                     {{"SandboxId", "RETAIL"},
                                      {"UserTokens", Json::array({util::member(*xbl, "Token")})}}},
                                    {"RelyingParty", e.minecraft_relying_party},
                                    {"TokenType", "JWT"}});
    if (!xsts)
        return util::propagate(xsts);
    // The empty test guards xui[0], since indexing a const empty array is undefined. Without an
    // entry uhs stays empty, and the login service is left to judge the request.
    const Json &xui = util::list(util::member(*xsts, "DisplayClaims"), "xui");
    const std::string uhs = xui.empty() ? std::string() : util::str(xui[0], "uhs");
    const std::string xsts_token = util::str(*xsts, "Token");

    // Both values travel in one string: uhs "123" and token "abc" give "XBL3.0 x=123;abc".
    auto login = post_xbox_json(e.minecraft_login_url,
                                Json{{"identityToken", "XBL3.0 x=" + uhs + ";" + xsts_token}});
    if (!login)
        return util::propagate(login);
    const Json &mc_token = util::member(*login, "access_token");
    if (!mc_token.is_string())
        return util::err("Minecraft не выдал токен");
    const std::string access_token = mc_token.get<std::string>();

    auto profile =
        send_once("GET", e.minecraft_profile_url, {{"Authorization", "Bearer " + access_token}});
    // send_once returns an error status as an answer, so success() has to be tested as well. A
    // profile that arrives without an id gets the same message further down.
    if (!profile || !profile->success())
        return util::err(kNoMinecraft);
    auto profile_doc = parse_reply(profile->body);
    if (!profile_doc)
        return util::propagate(profile_doc);
    const std::string id = util::str(*profile_doc, "id");
    const std::string name = util::str(*profile_doc, "name");
    if (id.empty())
        return util::err(kNoMinecraft);

    // A reply without a new refresh token leaves the one just used in force. A new sign-in
    // without one stores the protected empty text: the next Play then hears that the sign-in
    // has expired, not that it cannot be decrypted.
    std::string refresh = util::str(token_reply, "refresh_token");
    if (refresh.empty() && refreshing)
        refresh = refreshing->used_token;
    // A token that cannot be protected is not stored in the clear: the field becomes empty, and
    // stored_refresh_token then asks for a new sign-in.
    const std::string stored = store::protect_text(refresh).value_or("");
    // The "ms:" prefix keeps these ids apart from the "off:" ids of offline accounts, so the two
    // kinds cannot replace each other in the list.
    const Json account{{"id", "ms:" + id},
                       {"type", "microsoft"},
                       {"name", name},
                       {"uuid", id},
                       {"refresh", stored}};
    // The result is ignored on purpose of the flow: if the account was removed while the requests
    // ran, nothing is saved, but the caller still gets its session.
    if (refreshing)
        save_account_if_stored(account, refreshing->stored_id);
    else
        save_account(account);

    return Session{.name = name,
                   .uuid = id,
                   .access_token = access_token,
                   .xuid = read_xuid(access_token),
                   .user_type = "msa"};
}

} // namespace

util::Result<Json> post_token_form(const FormFields &fields) {
    auto answer = send_once("POST", net::endpoints().ms_token_url, {}, fields);
    if (!answer)
        return util::propagate(answer);
    // Success here speaks of the status alone. A refusal comes back as a document too, so callers
    // must look for access_token themselves before going on.
    if (answer->success())
        return parse_reply(answer->body);
    Json doc;
    if (!util::try_parse(answer->body, doc))
        return Json{{"error", "bad_response"}};
    return doc;
}

util::Result<Json> post_xbox_json(const std::string &url, const Json &body) {
    auto answer =
        send_once("POST", url, {{"Accept", "application/json"}},
                  net::Payload{.bytes = util::dump_compact(body), .type = "application/json"});
    if (!answer)
        return util::propagate(answer);
    if (answer->success())
        return parse_reply(answer->body);
    // The body of an error reply serves only to look up XErr. One that is not JSON becomes an
    // empty object, so the look-up finds nothing and the general message with the status and the
    // address is returned.
    Json doc;
    if (!util::try_parse(answer->body, doc))
        doc = Json::object();
    if (auto message = xerr_message(doc))
        return util::err(*message);
    return util::err(fmt::format("Ошибка входа ({}): {}", answer->status, url));
}

util::Result<Session> finish_sign_in(const Json &token_reply) {
    return run_chain(token_reply, nullptr);
}

util::Status sign_in_with_code(const std::string &code) {
    const net::Endpoints &e = net::endpoints();
    // OAuth ties the code to the redirect address it was issued for, so redirect_uri must be the
    // one used when the sign-in page was opened.
    auto reply = post_token_form({{"client_id", e.ms_client_id},
                                  {"code", code},
                                  {"grant_type", "authorization_code"},
                                  {"redirect_uri", e.ms_redirect_url}});
    if (!reply)
        return util::propagate(reply);
    // A refusal arrives as a document without a token, and this is where it is noticed. A token
    // that is present but not a string passes here and is stopped in run_chain.
    if (util::member(*reply, "access_token").is_null()) {
        const Json &why = util::member(*reply, "error_description");
        return util::err(fmt::format("Microsoft отказал во входе: {}", why.is_string()
                                                                           ? why.get<std::string>()
                                                                           : "неизвестная ошибка"));
    }
    // Only success matters here: the chain has saved the account by then, and the session is
    // dropped.
    auto session = finish_sign_in(*reply);
    if (!session)
        return util::propagate(session);
    return {};
}

// An unreadable token gives "" instead of an error, so a missing claim does not stop run_chain at
// its last step.
std::string read_xuid(std::string_view access_token) {
    const size_t first = access_token.find('.');
    if (first == std::string_view::npos)
        return "";
    // A JWT is three parts joined by dots, and the middle one holds the claims: "aaa.bbb.ccc"
    // gives "bbb". Without a second dot, everything after the first is taken.
    std::string_view payload = access_token.substr(first + 1);
    payload = payload.substr(0, payload.find('.'));
    // base64url_decode refuses "=", so padding has to go first.
    while (!payload.empty() && payload.back() == '=')
        payload.remove_suffix(1);
    auto bytes = base64url_decode(payload);
    if (!bytes)
        return "";
    Json claims;
    if (!util::try_parse(*bytes, claims))
        return "";
    return util::str(claims, "xuid");
}

// An offline account is answered from the store alone, with fixed token values. A Microsoft
// account needs the network each time: its stored refresh token buys a new access token, and
// run_chain turns that into a session and saves the record again.
util::Result<std::optional<Session>> build_session() {
    auto account = find_selected_account();
    if (!account)
        return std::optional<Session>();
    const std::string name = util::str(*account, "name");
    if (util::str(*account, "type") == "offline") {
        const Json &uuid = util::member(*account, "uuid");
        // A stored UUID wins; a record without a textual one gets the value add_offline_account
        // would compute from the same name.
        return std::optional<Session>(
            Session{.name = name,
                    .uuid = uuid.is_string() ? uuid.get<std::string>() : make_offline_uuid(name),
                    .access_token = "0",
                    .xuid = "0",
                    .user_type = "legacy"});
    }

    auto token = stored_refresh_token(util::str(*account, "refresh"));
    if (!token)
        return util::propagate(token);
    auto reply = post_token_form({{"client_id", net::endpoints().ms_client_id},
                                  {"refresh_token", *token},
                                  {"grant_type", "refresh_token"}});
    // A failed exchange keeps its own error, so being offline is not reported as an expired
    // sign-in; that message is left for a reply without a token.
    if (!reply)
        return util::propagate(reply);
    if (util::member(*reply, "access_token").is_null())
        return util::err(
            fmt::format("Вход Microsoft для {} устарел — войдите заново в «Аккаунтах»", name));
    const Refreshing refreshing{.used_token = *token, .stored_id = util::member(*account, "id")};
    auto session = run_chain(*reply, &refreshing);
    if (!session)
        return util::propagate(session);
    return std::optional<Session>(std::move(*session));
}

} // namespace auth
