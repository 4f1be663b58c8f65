// Account records in the store: upsert, selection, removal, offline accounts and the list.
#include <openssl/evp.h>

#include <algorithm>

#include "auth/auth.h"
#include "store/store.h"
#include "util/ascii.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace auth {

namespace {

constexpr const char *kNicknameRule = "Ник: 3–16 символов, латиница, цифры и _";

bool is_nickname(std::string_view name) {
    // The length counts bytes, which equals characters for an accepted name because the test below
    // refuses everything outside ASCII.
    if (name.size() < 3 || name.size() > 16)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// Unicode White_Space: a nickname pasted with a no-break space around it is still that nickname.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
    // Works on code points, since a no-break space takes two bytes in UTF-8 and a trim by single
    // bytes could not match it. Text of nothing but white space comes out empty and then fails the
    // nickname rule.
    const std::u32string chars = util::to_u32(text);
    size_t begin = 0, end = chars.size();
    while (begin < end && is_white_space(chars[begin]))
        ++begin;
    while (end > begin && is_white_space(chars[end - 1]))
        --end;
    return util::from_u32(std::u32string_view(chars).substr(begin, end - begin));
}

// A copy of `accounts`; anything that is not an array reads as an empty list.
Json stored_accounts(const Json &doc) {
    const Json &a = util::member(doc, "accounts");
    return a.is_array() ? a : Json::array();
}

const Json &id_of(const Json &account) {
    return util::member(account, "id");
}

} // namespace

std::string make_offline_uuid(std::string_view nickname) {
    const std::string input = "OfflinePlayer:" + std::string(nickname);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // MD5 fills 16 bytes of the buffer, exactly those turned into hex below.
    EVP_Digest(input.data(), input.size(), md, &len, EVP_md5(), nullptr);
    // Sets the version nibble to 3 (name-based, MD5) and the top two bits of byte 8 to the variant
    // 10: 0xAB in byte 6 becomes 0x3B, and 0xC5 in byte 8 becomes 0x85.
    md[6] = static_cast<unsigned char>((md[6] & 0x0F) | 0x30);
    md[8] = static_cast<unsigned char>((md[8] & 0x3F) | 0x80);
    return util::to_hex(std::string_view(reinterpret_cast<const char *>(md), 16));
}

util::Status add_offline_account(std::string_view nickname) {
    const std::string name = trim_white_space(nickname);
    if (!is_nickname(name))
        return util::err(kNicknameRule);
    // The id is lower-cased, but the name and the UUID keep the typed case: adding "Steve" after
    // "steve" replaces the record "off:steve" and brings a different UUID.
    save_account(Json{{"id", "off:" + util::ascii_lower(name)},
                      {"type", "offline"},
                      {"name", name},
                      {"uuid", make_offline_uuid(name)}});
    return {};
}

namespace {

// The upsert itself; with `only_if_stored`, nothing happens unless an element with that id is
// still in the list.
bool upsert(const Json &account, const Json *only_if_stored) {
    const Json id = id_of(account);
    // One guard covers the look-up, the rewrite and the save, so no other holder of the store lock
    // can remove the account between the check and the write.
    auto g = store::lock();
    Json list = stored_accounts(g.doc());
    if (only_if_stored && std::none_of(list.begin(), list.end(),
                                       [&](const Json &a) { return id_of(a) == *only_if_stored; }))
        return false;
    Json kept = Json::array();
    for (auto &a : list)
        if (id_of(a) != id)
            kept.push_back(a);
    // The record goes in last, so updating an existing account also moves it to the end of the
    // list.
    kept.push_back(account);
    g.doc()["accounts"] = std::move(kept);
    g.doc()["selectedAccount"] = id;
    store::save(g);
    return true;
}

} // namespace

void save_account(const Json &account) {
    upsert(account, nullptr);
}

bool save_account_if_stored(const Json &account, const Json &stored_id) {
    return upsert(account, &stored_id);
}

void select_account(std::string_view id) {
    auto g = store::lock();
    // The id is stored without a look into the list; with an id that matches no account,
    // find_selected_account returns nothing.
    g.doc()["selectedAccount"] = std::string(id);
    store::save(g);
}

void remove_account(std::string_view id) {
    auto g = store::lock();
    Json kept = Json::array();
    for (auto &a : stored_accounts(g.doc())) {
        const Json &aid = id_of(a);
        // An id that is not a string never matches, so such an element stays in the list.
        if (!(aid.is_string() && aid.get<std::string>() == id))
            kept.push_back(a);
    }
    const Json &selected = util::member(g.doc(), "selectedAccount");
    // Decided from the old selection and the already filtered list, so the removed account cannot
    // be chosen again. If another account was selected, the selection stays as it is.
    if (selected.is_string() && selected.get<std::string>() == id)
        g.doc()["selectedAccount"] = kept.empty() ? Json() : id_of(kept.front());
    g.doc()["accounts"] = std::move(kept);
    store::save(g);
}

std::optional<Json> find_selected_account() {
    auto g = store::lock();
    const Json &list = util::member(g.doc(), "accounts");
    if (!list.is_array())
        return std::nullopt;
    const Json &selected = util::member(g.doc(), "selectedAccount");
    // A selection whose account is not in the list yields nothing; there is no fallback to the
    // first account.
    for (auto &a : list)
        if (id_of(a) == selected)
            return a;
    return std::nullopt;
}

} // namespace auth
