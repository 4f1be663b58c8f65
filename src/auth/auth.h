#pragma once
// Player accounts (Microsoft and offline), the Microsoft sign-in chain and the session the game
// is launched with. Accounts live only in the store keys `accounts` and `selectedAccount`.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace auth {

using Json = util::Json;

// The identity the game is launched with.
struct Session {
    std::string name;
    std::string uuid;
    std::string access_token;
    std::string xuid;
    std::string user_type;
};

// ---- account records ----

// Trims the nickname and saves it as an offline account (selected); Err with the nickname rule.
util::Status add_offline_account(std::string_view nickname);
// Upsert: every element with the same id is dropped, the account appended and selected; saved.
void save_account(const Json &account);
// save_account only while an account with `stored_id` is still in the list (a refresh that ends
// after its account was removed must not bring it back); false when nothing was saved.
bool save_account_if_stored(const Json &account, const Json &stored_id);
void select_account(std::string_view id);
// Drops the account; a removed selection moves to the first remaining account (or null).
void remove_account(std::string_view id);
// A copy of the selected account, taken under the store lock.
std::optional<Json> find_selected_account();
// 32 lower-case hex digits: the name-based UUID of "OfflinePlayer:" + nickname.
std::string make_offline_uuid(std::string_view nickname);

// ---- Microsoft sign-in chain ----

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Exchanges the authorization code and saves the account it belongs to.
util::Status sign_in_with_code(const std::string &code);
// POSTs the fields URL-encoded to the token endpoint. An error status with a JSON body answers
// that body; one without answers {"error": "bad_response"}; Err only when nothing usable came.
util::Result<Json> post_token_form(const FormFields &fields);
// Xbox Live, XSTS, the Minecraft login and profile; saves the account. The reply must hold a
// fresh Microsoft access token.
util::Result<Session> finish_sign_in(const Json &token_reply);
// POSTs JSON to an Xbox-style endpoint; error statuses become the XErr messages.
util::Result<Json> post_xbox_json(const std::string &url, const Json &body);
// The `xuid` claim of the Minecraft access token, "" when there is none.
std::string read_xuid(std::string_view access_token);
// The session of the selected account (the whole chain again for a Microsoft account); nothing
// when no account is selected.
util::Result<std::optional<Session>> build_session();

// The key blob of the earlier version's "Local State" file without its "DPAPI" mark; nothing
// when the mark is missing.
std::optional<std::string> strip_dpapi_prefix(std::string_view blob);
// The refresh token of an earlier version's stored value ("v10" | nonce | ciphertext | tag),
// decrypted with the key of "Local State" in the data folder.
util::Result<std::string> migrate_old_token(std::string_view decoded);

} // namespace auth
