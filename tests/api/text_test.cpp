/*
 * Pins the text rules that commands rely on when input becomes part of a URL, a path or a version
 * check. Most tests run a table of inputs through one function, with rows chosen at the borders:
 * empty text, broken escapes, number overflow, control bytes. Encoding and decoding are also run
 * back to back to show that they agree. The functions are called directly, so no environment or
 * store is set up.
 */
#include "api_base/text.h"

#include <gtest/gtest.h>

namespace {

// Works byte by byte: ASCII letters, digits and "-._~" stay, and each other byte becomes % with
// two capital hex digits, so é, two bytes in UTF-8, gives two escapes.
TEST(PercentEncode, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a b/c~d", "a%20b%2Fc~d"},
        {"é", "%C3%A9"},
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a+b&c=d?e#f%", "a%2Bb%26c%3Dd%3Fe%23f%25"},
        {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
        {"мод", "%D0%BC%D0%BE%D0%B4"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(api::percent_encode(c.in), c.out) << c.in;
}

// A % without two hex digits after it stays, and reading goes on at the next character: "%%41"
// keeps the first % and decodes the rest to "A". Decoded bytes that are not valid UTF-8 become
// U+FFFD.
TEST(PercentDecodePath, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"%2e%2e", ".."},
        {"%2E%2E", ".."},
        {"100%.png", "100%.png"},
        {"a%5Cb.png", "a\\b.png"},
        {"my%20pack", "my pack"},
        {"%", "%"},
        {"%4", "%4"},
        {"ab%4", "ab%4"},
        {"%zz%41", "%zzA"},
        {"%%41", "%A"},
        {"%D0%BC", "м"},
        {"%FFa", "\xEF\xBF\xBD"
                 "a"},
        {"%C3", "\xEF\xBF\xBD"},
        {"2024-01-01_10.00.00.png", "2024-01-01_10.00.00.png"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(api::percent_decode_path(c.in).string(), c.out) << c.in;
}

TEST(PercentCoding, DecodeUndoesEncode) {
    for (std::string text : {"a b/c~d", "Сборка 1.20 [beta]", "100%", "x?y#z"}) {
        EXPECT_EQ(api::percent_decode_path(api::percent_encode(text)).string(), text);
    }
}

// Versions split at dots and dashes and compare number by number. A part that is missing, not a
// plain number or too large counts as 0, so "0.5.0-beta" equals "0.5.0", and 18446744073709551616,
// one past the 64-bit limit, is below 1.
TEST(VersionLess, Table) {
    struct Case {
        std::string a, b;
        bool less;
    } cases[] = {
        {"0.5.0", "0.5.1", true},
        {"0.5.1", "0.5.0", false},
        {"1.20", "1.20.0", false},
        {"1.20.0", "1.20", false},
        {"0.5", "0.5.0", false},
        {"1.x", "1.1", true},
        {"1.9", "1.10", true},
        {"1.10", "1.9", false},
        {"0.5.0-beta", "0.5.0", false},
        {"0.5.0", "0.5.0-beta", false},
        {"0.5.0-1", "0.5.0-2", true},
        {"0.4.9", "0.5", true},
        {"2", "10", true},
        {"1.+5", "1.4", false},
        {"1.+5", "1.6", true},
        {"1.+", "1.1", true},
        {"1.-1", "1.0.1", false},
        {"1.-1", "1.1", true},
        {"1..2", "1.0.1", false},
        {"18446744073709551615", "1", false},
        {"18446744073709551616", "1", true},
        {"1.5a", "1.1", true},
        {"", "0", false},
        {"", "0.0.1", true},
        {" 1", "0.1", true},
        {"v1.0", "0.1", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(api::version_less(c.a, c.b), c.less) << c.a << " < " << c.b;
    }
}

TEST(JoinSafeName, RefusesAnythingButOnePlainEntry) {
    // The explicit length keeps the zero byte, which would otherwise end the literal after "a".
    const std::string refused[] = {
        "",     ".",  "..",    "a/b",   "a\\b", "C:x", "/", "x/", std::string("a\0b", 3),
        "a\nb", "\t", "a\x1f", "a\x7f",
    };
    for (const auto &name : refused) {
        auto r = api::join_safe_name("/games", name);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), "Неверное имя");
    }
}

// Only "." and ".." are special, so three dots, a leading dot and a leading dash all pass.
TEST(JoinSafeName, AcceptsPlainNames) {
    struct Case {
        std::string name, path;
    } cases[] = {
        {"world 1", "/games/world 1"}, {".hidden", "/games/.hidden"}, {"...", "/games/..."},
        {"Мир", "/games/Мир"},         {"-rf", "/games/-rf"},
    };
    for (const auto &c : cases) {
        auto r = api::join_safe_name("/games", c.name);
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(r->string(), c.path);
    }
}

// Narrower than join_safe_name: spaces, dots and non-ASCII letters are refused. The empty id
// passes here, though, so this check alone does not prove that an id was given.
TEST(IsSafeId, Table) {
    struct Case {
        std::string id;
        bool safe;
    } cases[] = {
        {"my-pack_1", true}, {"", true},        {"ABCxyz09", true},
        {"my pack", false},  {"сборка", false}, {"mr-abc.def", false},
        {"a/b", false},      {"..", false},     {std::string("a\0", 2), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(api::is_safe_id(c.id), c.safe) << c.id;
}

// Other types are not converted: 5 gives "" and not "5", and a string inside an array or object is
// not dug out.
TEST(StringOrEmpty, OnlyJsonStringsGiveText) {
    EXPECT_EQ(api::string_or_empty(util::Json("mr-abc")), "mr-abc");
    EXPECT_EQ(api::string_or_empty(util::Json("")), "");
    for (const auto &v : {util::Json(), util::Json(5), util::Json(true), util::Json::array({"x"}),
                          util::Json::object({{"id", "x"}})}) {
        EXPECT_EQ(api::string_or_empty(v), "") << v.dump();
    }
}

TEST(ErrFromStr, CarriesTheMessage) {
    auto r = api::err_from_str("Закройте игру, чтобы удалять миры");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Закройте игру, чтобы удалять миры");
}

} // namespace
