// protect.cpp of the store: the "dpapi:" token form and the protected CurseForge key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <openssl/evp.h>

#include "store/store.h"
#include "support/temp_env.h"

namespace {

using store::Json;
using testkit::read_all;
using testkit::TempEnv;
using testkit::write_all;

// No session bus: the key lives in the key file of the test's data folder.
struct NoBus {
    // This changes the environment of the whole process, so it has to run before the store call
    // that first needs the key.
    NoBus() { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
};

// Encodes independently of the store, so the tests can build a token by hand and compare it with
// the store's own form.
std::string b64(std::string_view bytes) {
    // Base64 gives 4 characters for each started group of 3 bytes, and EVP_EncodeBlock also writes
    // a closing NUL, hence the + 1. For 29 bytes: 4 * (31 / 3) + 1 = 41.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(bytes.data()),
                            static_cast<int>(bytes.size()));
    // The returned length does not count the NUL, so this cuts it off.
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(StoreProtect, ProtectTextGivesThePrefixAndPaddedBase64) {
    NoBus nb;
    TempEnv env;
    // Lengths 0 to 3 run through the padding forms; the other two add text outside ASCII and a
    // long value.
    const std::string secrets[] = {"", "a", "ab", "abc", "refresh-token-Ю", std::string(1000, 'z')};
    for (const std::string &secret : secrets) {
        SCOPED_TRACE(secret.size());
        auto token = store::protect_text(secret);
        ASSERT_TRUE(token.has_value());
        ASSERT_EQ(token->rfind("dpapi:", 0), 0u);
        // 6 is the length of "dpapi:".
        std::string body = token->substr(6);
        // Standard Base64: a multiple of 4, padded; 1 + 12 + n + 16 protected bytes.
        EXPECT_EQ(body.size() % 4, 0u);
        // The + 2 rounds the division up. For "abc" it is 32 bytes: 4 * (34 / 3) = 44 characters.
        EXPECT_EQ(body.size(), 4 * ((29 + secret.size() + 2) / 3));
        EXPECT_EQ(body.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        // A very short secret can turn up in the Base64 text by chance, and the empty one is found
        // in any text, so only the longer ones are searched for.
        if (secret.size() > 5) {
            EXPECT_EQ(token->find(secret), std::string::npos);
        }
        auto back = store::unprotect_text(*token);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, secret);
    }
}

TEST(StoreProtect, PaddingLengthsDecodeExactly) {
    NoBus nb;
    TempEnv env;
    // Protected sizes 29 + n for n = 0..5 cover all three padding lengths.
    for (size_t n = 0; n < 6; ++n) {
        // Length 0 gives 29 bytes and one '=', length 1 gives 30 bytes and none, length 2 gives 31
        // bytes and two; then the pattern repeats.
        std::string secret(n, 's');
        auto sealed = store::dpapi_transform(secret, store::Direction::Protect);
        ASSERT_TRUE(sealed.has_value());
        EXPECT_EQ(sealed->size(), 29 + n);
        EXPECT_NE(*store::protect_text(secret), "dpapi:" + b64(*sealed)); // a fresh nonce each time
        // A token built by hand from the raw sealed bytes must open as well, which shows that
        // protect_text is the prefix plus the Base64 of what dpapi_transform gives.
        auto back = store::unprotect_text("dpapi:" + b64(*sealed));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, secret);
    }
}

TEST(StoreProtect, DpapiTransformRoundTrip) {
    NoBus nb;
    TempEnv env;
    // The explicit length keeps the NUL in the middle; without it the text would end after "bin".
    std::string bytes("bin\0ary\xff", 8);
    auto sealed = store::dpapi_transform(bytes, store::Direction::Protect);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_NE(*sealed, bytes);
    EXPECT_EQ(store::dpapi_transform(*sealed, store::Direction::Unprotect), bytes);
    // Bytes that were never sealed give no value instead of garbage; these 8 are also fewer than
    // the 29 that sealing adds.
    EXPECT_FALSE(store::dpapi_transform(bytes, store::Direction::Unprotect).has_value());
}

TEST(StoreProtect, UnprotectTextRefusesWhatItCannotRead) {
    NoBus nb;
    TempEnv env;
    auto good = store::protect_text("secret");
    ASSERT_TRUE(good.has_value());
    std::string flipped = *good;
    // Index 10 lies behind the six characters of the prefix, so the body changes. The new
    // character is still a Base64 letter, so decoding succeeds and only the check of the sealed
    // bytes can refuse it.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    // Cutting the last 4 characters leaves whole Base64 groups: "secret" seals to 35 bytes or 48
    // characters, and 44 remain. That value too must fail on its content, not on its form.
    const std::string bad[] = {
        "",
        "secret",
        "dpapi:",
        "dpapi:!!!!",
        "dpapi:QUJD", // valid Base64, too short to be protected
        good->substr(0, good->size() - 4),
        good->substr(6),            // no prefix
        "DPAPI:" + good->substr(6), // prefix is exact
        *good + "=",
        *good + "AAAA",
        " " + *good,
        flipped,
    };
    for (const std::string &v : bad) {
        SCOPED_TRACE(v);
        EXPECT_FALSE(store::unprotect_text(v).has_value());
    }
}

TEST(StoreProtect, CurseForgeKeyIsStoredProtectedAndAnsweredPlain) {
    NoBus nb;
    TempEnv env;
    const std::string key = "$2a$10$curseforge-secret-KEY";
    // The answer of the setter, the settings and the pack settings all carry the plain key, so
    // callers never handle the token.
    Json s = store::set_settings({{"curseforgeApiKey", key}, {"width", 1}});
    EXPECT_EQ(s["curseforgeApiKey"], key);
    EXPECT_EQ(store::settings()["curseforgeApiKey"], key);
    EXPECT_EQ(store::pack_settings("p")["curseforgeApiKey"], key);

    // The raw text of the file is searched, so the secret would be found under any key of the
    // document.
    const std::string file = read_all(env.data_dir() / "launcher.json");
    EXPECT_EQ(file.find("curseforge-secret"), std::string::npos);
    Json stored = Json::parse(file)["settings"]["curseforgeApiKey"];
    ASSERT_TRUE(stored.is_string());
    EXPECT_EQ(stored.get<std::string>().rfind("dpapi:", 0), 0u);
    EXPECT_EQ(store::unprotect_text(stored.get<std::string>()), key);
    {
        // The guard shows the document as stored, where the token stays protected even in memory.
        // The block releases the lock before the store is used again.
        auto g = store::lock();
        EXPECT_EQ(g->at("settings").at("curseforgeApiKey"), stored);
    }
    // Read again from the file (the key stays the same for the process).
    store::reset_for_tests();
    EXPECT_EQ(store::settings()["curseforgeApiKey"], key);
}

TEST(StoreProtect, CurseForgeKeyValuesThatAreNotSecretsAreStoredAsTheyAre) {
    NoBus nb;
    TempEnv env;
    // Empty text and null pass through unchanged instead of becoming tokens, so "no key" can be
    // told without unprotecting anything.
    EXPECT_EQ(store::set_settings({{"curseforgeApiKey", ""}})["curseforgeApiKey"], "");
    EXPECT_TRUE(store::set_settings({{"curseforgeApiKey", nullptr}})["curseforgeApiKey"].is_null());
    auto g = store::lock();
    EXPECT_TRUE(g->at("settings").at("curseforgeApiKey").is_null());
}

TEST(StoreProtect, PlainCurseForgeKeyOfEarlierVersionsIsReadAsItIs) {
    NoBus nb;
    TempEnv env;
    write_all(env.data_dir() / "launcher.json",
              R"({"settings": {"curseforgeApiKey": "old-plain"}})");
    // Without the "dpapi:" prefix the value is taken as plain text and is not given to
    // unprotect_text, which refuses such input.
    EXPECT_EQ(store::settings()["curseforgeApiKey"], "old-plain");
}

TEST(StoreProtect, CurseForgeKeyThatCannotBeUnprotectedReadsAsEmpty) {
    NoBus nb;
    TempEnv env;
    // The value has the prefix but was not sealed with this test's key. It must read as "", since
    // handing out the token itself would pass it off as a key.
    write_all(
        env.data_dir() / "launcher.json",
        R"({"settings": {"curseforgeApiKey": "dpapi:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}})");
    EXPECT_EQ(store::settings()["curseforgeApiKey"], "");
}

TEST(StoreProtect, FailedProtectionStoresTheEmptyTextNeverTheSecret) {
    NoBus nb;
    TempEnv env;
    // No data folder can exist below a regular file, so no key file can be made.
    write_all(env.root() / "file", "x");
    setenv("XDG_DATA_HOME", (env.root() / "file").c_str(), 1);
    EXPECT_FALSE(store::protect_text("x").has_value());
    // The file cannot be written here either, so the result is checked in the answer and in the
    // document in memory.
    Json s = store::set_settings({{"curseforgeApiKey", "clear-secret"}});
    EXPECT_EQ(s["curseforgeApiKey"], "");
    auto g = store::lock();
    EXPECT_EQ(g->at("settings").at("curseforgeApiKey"), "");
}

} // namespace
