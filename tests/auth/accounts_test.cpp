// auth/accounts.cpp and the account commands: records, offline accounts, selection, removal.
#include <gtest/gtest.h>

#include "api/auth_commands.h"
#include "auth/auth.h"
#include "store/store.h"
#include "support/temp_env.h"

namespace {

using util::Json;

// The store keeps its state outside this object, so it is reset on both sides of each test. env is
// a member and therefore exists before SetUp and until after TearDown, which keeps both resets
// inside the temporary folder's lifetime.
class Accounts : public ::testing::Test {
  protected:
    void SetUp() override { store::reset_for_tests(); }
    void TearDown() override { store::reset_for_tests(); }

    // Reads the document in memory and returns a copy, so the value stays usable after the lock is
    // released.
    static Json doc_key(const char *key) {
        auto g = store::lock();
        return util::member(g.doc(), key);
    }
    // Reads the file instead of memory. A test that checks both shows that a change was really
    // saved.
    static Json file_doc() {
        Json doc;
        util::try_parse(testkit::read_all(store::file_path()), doc);
        return doc;
    }
    // Writes any value, even of a wrong type, past the checks of the account code. The lock is
    // held from the change through the save, so no other writer gets in between.
    static void put(const char *key, Json value) {
        auto g = store::lock();
        g.doc()[key] = std::move(value);
        store::save(g);
    }

    testkit::TempEnv env;
};

// The form is 32 hex digits without dashes. The 13th digit, 3, marks a name-based UUID and the
// 17th, 9, its standard variant. Case counts, so a differently spelled name is another player.
TEST_F(Accounts, OfflineUuidIsTheNameBasedUuidOfItsExactName) {
    EXPECT_EQ(auth::make_offline_uuid("abc"), "3d5cec06bd1531fa982f5dac8c06f1c7");
    EXPECT_NE(auth::make_offline_uuid("Abc"), auth::make_offline_uuid("abc"));
}

TEST_F(Accounts, OfflineNicknameIsTrimmedStoredAndSelected) {
    // Unicode white space trims like ASCII blanks: no-break, ideographic, em and line separator.
    for (const char *typed :
         {"\u00a0Steve_1\u00a0", "\u3000Steve_1\u2003\n", "\u2028 Steve_1\u0085"}) {
        // Each round adds the same nickname and replaces the record, so index 0 stays the right
        // one to look at.
        auto r = api::cmd_auth_offline(Json(typed));
        ASSERT_TRUE(r) << typed << ": " << r.error();
        EXPECT_EQ(doc_key("accounts")[0]["name"], "Steve_1") << typed;
    }
    auto list = api::cmd_auth_offline(Json("  Steve_1 \t"));
    ASSERT_TRUE(list) << list.error();
    // The id holds the nickname in lower case while name and uuid keep the typed spelling.
    const Json expected_account = {{"id", "off:steve_1"},
                                   {"type", "offline"},
                                   {"name", "Steve_1"},
                                   {"uuid", auth::make_offline_uuid("Steve_1")}};
    EXPECT_EQ(doc_key("accounts"), Json::array({expected_account}));
    // Comparing the text pins the order of the keys too: the file has id, type, name, uuid,
    // whereas the answer below has id, name, type, uuid.
    EXPECT_EQ(util::dump_compact(file_doc()["accounts"][0]), util::dump_compact(expected_account));
    EXPECT_EQ(util::dump_compact(*list),
              util::dump_compact(
                  Json{{"accounts", Json::array({{{"id", "off:steve_1"},
                                                  {"name", "Steve_1"},
                                                  {"type", "offline"},
                                                  {"uuid", auth::make_offline_uuid("Steve_1")}}})},
                       {"selected", "off:steve_1"}}));
}

TEST_F(Accounts, BadNicknamesAreRefusedAndNothingIsStored) {
    // The first two names are one short and one over: 2 and 17 characters. The Cyrillic ones show
    // that letters outside Latin fail, alone or at the end of a good name, and the number and null
    // that only text is taken.
    for (const Json &name : {Json("ab"), Json("abcdefghijklmnopq"), Json("Ste ve"), Json("Ste-ve"),
                             Json("Стив"), Json("abcЖ"), Json(""), Json(42), Json(),
                             // White space inside, and a zero-width space, which is none.
                             Json("Ste\u00a0ve"), Json("\u200bSteve")}) {
        auto r = api::cmd_auth_offline(name);
        ASSERT_FALSE(r) << name.dump();
        EXPECT_EQ(r.error(), "Ник: 3–16 символов, латиница, цифры и _") << name.dump();
    }
    EXPECT_EQ(doc_key("accounts"), Json::array());
    EXPECT_TRUE(doc_key("selectedAccount").is_null());
    // Sixteen characters are still a nickname.
    EXPECT_TRUE(api::cmd_auth_offline(Json("abcdefghijklmnop")));
}

// The lower-case id makes both spellings one account. The list goes from [Steve, Alex] to [Alex,
// steve]: the old record is dropped and the new one appended.
TEST_F(Accounts, SameNicknameInOtherCaseReplacesTheAccountAndMovesItLast) {
    ASSERT_TRUE(auth::add_offline_account("Steve"));
    ASSERT_TRUE(auth::add_offline_account("Alex"));
    // Selects the other account first, so the last check can show that adding the nickname again
    // moves the selection.
    auth::select_account("off:alex");
    ASSERT_TRUE(auth::add_offline_account("steve"));
    const Json accounts = doc_key("accounts");
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0]["id"], "off:alex");
    EXPECT_EQ(accounts[1]["id"], "off:steve");
    EXPECT_EQ(accounts[1]["name"], "steve");
    // The UUID follows the new spelling, so changing only the case also changes the player's
    // identity.
    EXPECT_EQ(accounts[1]["uuid"], auth::make_offline_uuid("steve"));
    EXPECT_EQ(doc_key("selectedAccount"), "off:steve");
}

TEST_F(Accounts, RemovalMovesTheSelectionToTheFirstRemainingAccount) {
    // Each addition selects the new account, so "Three" is selected when the removals begin.
    ASSERT_TRUE(auth::add_offline_account("One"));
    ASSERT_TRUE(auth::add_offline_account("Two"));
    ASSERT_TRUE(auth::add_offline_account("Three"));
    // Removing an account that is not selected keeps the selection.
    auto list = api::cmd_auth_remove(Json("off:two"));
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["selected"], "off:three");
    EXPECT_EQ((*list)["accounts"].size(), 2u);

    // The selected account goes and "One", first in what remains, takes its place.
    list = api::cmd_auth_remove(Json("off:three"));
    EXPECT_EQ((*list)["selected"], "off:one");
    // With no account left the selection becomes null and the list an empty array, in the answer
    // and in the file alike.
    list = api::cmd_auth_remove(Json("off:one"));
    EXPECT_TRUE((*list)["selected"].is_null());
    EXPECT_EQ((*list)["accounts"], Json::array());
    EXPECT_EQ(file_doc()["accounts"], Json::array());
    EXPECT_TRUE(file_doc()["selectedAccount"].is_null());
}

TEST_F(Accounts, RemovingAnUnknownIdRewritesTheStoreAndAnswersTheSameList) {
    // `accounts` that is not an array reads as empty and becomes one at the next write.
    put("accounts", Json("broken"));
    auto list = api::cmd_auth_remove(Json("off:nobody"));
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["accounts"], Json::array());
    EXPECT_EQ(file_doc()["accounts"], Json::array());

    ASSERT_TRUE(auth::add_offline_account("Steve"));
    // With a healthy list, removing an unknown id must leave both the accounts and the selection
    // as they were.
    const Json before = *api::cmd_auth_list(Json());
    EXPECT_EQ(*api::cmd_auth_remove(Json("off:nobody")), before);
}

// Selection does not check the id against the accounts. It is stored and answered as given, and
// only the lookup comes back empty, so callers must handle a selection without an account.
TEST_F(Accounts, SelectingAnUnknownIdStoresItButFindsNothing) {
    ASSERT_TRUE(auth::add_offline_account("Steve"));
    auto list = api::cmd_auth_select(Json("ms:unknown"));
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["selected"], "ms:unknown");
    EXPECT_EQ(file_doc()["selectedAccount"], "ms:unknown");
    EXPECT_FALSE(auth::find_selected_account());

    auth::select_account("off:steve");
    auto found = auth::find_selected_account();
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["name"], "Steve");
}

TEST_F(Accounts, ListNeverCarriesTheRefreshTokenAndCopiesMissingKeysAsNull) {
    // The first record has a refresh value, which must not appear in the answer. The second has
    // only a name, so its id, type and uuid come out as null.
    put("accounts", Json::array({{{"id", "ms:abc"},
                                  {"type", "microsoft"},
                                  {"name", "Alex"},
                                  {"uuid", "abc"},
                                  {"refresh", "dpapi:AAAA"}},
                                 {{"name", "NoId"}}}));
    put("selectedAccount", Json("ms:abc"));
    auto list = api::cmd_auth_list(Json());
    ASSERT_TRUE(list);
    EXPECT_EQ(util::dump_compact(*list),
              R"({"accounts":[{"id":"ms:abc","name":"Alex","type":"microsoft","uuid":"abc"},)"
              R"({"id":null,"name":"NoId","type":null,"uuid":null}],"selected":"ms:abc"})");
}

TEST_F(Accounts, OfflineSessionUsesTheStoredUuidOrTheNameRule) {
    // The result has two layers: the outer tells success or error, the inner whether there is a
    // session. No selected account is a success with nothing inside.
    EXPECT_FALSE(*auth::build_session()) << "no account selected";
    // The second record's uuid is a number, which counts as unusable and falls back to the UUID
    // made from the name.
    put("accounts",
        Json::array(
            {{{"id", "off:a"}, {"type", "offline"}, {"name", "Steve"}, {"uuid", "stored-uuid"}},
             {{"id", "off:b"}, {"type", "offline"}, {"name", "Alex"}, {"uuid", 5}}}));
    auth::select_account("off:a");
    auto s = auth::build_session();
    ASSERT_TRUE(s && *s);
    EXPECT_EQ((*s)->name, "Steve");
    EXPECT_EQ((*s)->uuid, "stored-uuid");
    // An offline session has no real token, so these three fields carry fixed values.
    EXPECT_EQ((*s)->access_token, "0");
    EXPECT_EQ((*s)->xuid, "0");
    EXPECT_EQ((*s)->user_type, "legacy");

    auth::select_account("off:b");
    s = auth::build_session();
    ASSERT_TRUE(s && *s);
    EXPECT_EQ((*s)->uuid, auth::make_offline_uuid("Alex"));
}

} // namespace
