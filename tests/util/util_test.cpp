/*
 * Checks the small text and data helpers: UTF-8 repair and trimming, lenient JSON access, results
 * that hold a value or a message, and the Base64, hex and ASCII conversions. The tests share no
 * state and can run in any order. Most work from literal inputs and concentrate on the edges, such
 * as malformed bytes, wrong types, nesting depth and characters next to a valid range. Encoders
 * are also run over all 256 byte values and decoded again.
 */
#include <gtest/gtest.h>

#include "util/json.h"
#include "util/result.h"
#include "util/utf8.h"

namespace {

TEST(Utf8, LossyDecodingReplacesEachInvalidByte) {
    // One replacement character, EF BF BD, stands for each bad byte, not for each bad sequence:
    // the overlong pair gives two and the three surrogate bytes give three.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xD0\x9C\xD0\xB8\xD1\x80", "\xD0\x9C\xD0\xB8\xD1\x80"}, // "Мир" stays
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},                                                    // stray byte
        {"\xC3", "\xEF\xBF\xBD"},                                 // cut sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
    };
    for (auto &c : cases) {
        EXPECT_EQ(util::to_utf8_lossy(c.in), c.out) << c.in;
        // Text is valid exactly when lossy decoding leaves it unchanged, so the expected output
        // serves both checks.
        EXPECT_EQ(util::is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(Utf8, ScalarValuesRoundTripAndTrimKeepsInnerSpace) {
    // Three characters of one, two and four bytes, so the count of 3 cannot be mistaken for the 7
    // bytes.
    std::string text = "a\xD0\x96\xF0\x9F\x98\x80";
    EXPECT_EQ(util::to_u32(text).size(), 3u);
    EXPECT_EQ(util::from_u32(util::to_u32(text)), text);
    EXPECT_EQ(util::trim(" \t\r\n a b \n"), "a b");
    EXPECT_EQ(util::trim(" \n\t "), "");
}

TEST(Json, LenientReadersNeverThrow) {
    util::Json doc = util::Json::parse(R"({"s":"x","n":5,"f":2.9,"b":true,"l":[1],"o":{}})");
    // Documents that are not objects at all; looking up a key in them must give null or an empty
    // value instead of throwing.
    util::Json other[] = {util::Json(), util::Json(3), util::Json::array(), util::Json("t")};
    EXPECT_EQ(util::str(doc, "s"), "x");
    EXPECT_EQ(util::str(doc, "n"), "");
    EXPECT_EQ(util::num(doc, "n"), 5);
    // Fractions are cut off, not rounded: 2.9 reads as 2. A value of the wrong type reads as the
    // empty, zero or false default and is not converted.
    EXPECT_EQ(util::num(doc, "f"), 2);
    EXPECT_EQ(util::num(doc, "s"), 0);
    EXPECT_TRUE(util::flag(doc, "b"));
    EXPECT_FALSE(util::flag(doc, "n"));
    EXPECT_EQ(util::list(doc, "l").size(), 1u);
    EXPECT_TRUE(util::list(doc, "o").empty());
    for (auto &v : other) {
        EXPECT_TRUE(util::member(v, "s").is_null());
        EXPECT_EQ(util::str(v, "s"), "");
        EXPECT_TRUE(util::list(v, "l").empty());
    }
}

TEST(Json, CompactTextKeepsOrderFloatsAndReplacesBadUtf8) {
    util::Json v = util::Json::object();
    // The keys go in as z, then a, to show that output follows insertion and not the alphabet. The
    // value 6.0 must keep its ".0".
    v["z"] = 6.0;
    v["a"] = "q\"\\\n\x01"
             "\xD0\xAF";
    v["bad"] = std::string("x\xFFy");
    v["nan"] = std::nan("");
    // Control characters are escaped while valid non-ASCII text is written as it is. A bad byte
    // becomes the replacement character, and NaN, which JSON cannot express, becomes null.
    EXPECT_EQ(util::dump_compact(v),
              "{\"z\":6.0,\"a\":\"q\\\"\\\\\\n\\u0001\xD0\xAF\",\"bad\":\"x\xEF\xBF\xBDy\","
              "\"nan\":null}");
    util::Json out;
    std::string error;
    EXPECT_FALSE(util::try_parse("<html>", out, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(util::try_parse("[1,2]", out));
    EXPECT_EQ(out.size(), 2u);
}

TEST(Result, CarriesValueOrMessage) {
    util::Result<int> ok = 4;
    util::Result<int> bad = util::err("Неверное имя");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 4);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Неверное имя");
    // A Status made without arguments means success; failure has to be stated through err.
    util::Status done;
    util::Status failed = util::err("x");
    EXPECT_TRUE(done);
    EXPECT_FALSE(failed);
}

} // namespace

namespace {

TEST(Json, DeepNestingIsRefusedBeforeItCanOverflowTheStack) {
    util::Json out;
    std::string error;
    // Far beyond the limit of 512 levels that the error message names. The refusal has to come as
    // a normal failure, before recursion gets that deep.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(util::try_parse(deep, out, &error));
    EXPECT_NE(error.find("512"), std::string::npos);
    // Exactly 512 levels are still accepted, and the result can also be written out again.
    std::string ok = std::string(512, '[') + std::string(512, ']');
    EXPECT_TRUE(util::try_parse(ok, out));
    EXPECT_FALSE(util::dump_compact(out).empty());
    // Brackets inside strings do not count, escaped quotes do not end a string.
    std::string text =
        "{\"a\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}";
    EXPECT_TRUE(util::try_parse(text, out));
}

} // namespace

#include "util/base64.h"

namespace {

TEST(Base64, StandardPaddedOnly) {
    EXPECT_EQ(util::base64_encode(""), "");
    EXPECT_EQ(util::base64_encode("f"), "Zg==");
    EXPECT_EQ(util::base64_encode("fo"), "Zm8=");
    EXPECT_EQ(util::base64_encode("foo"), "Zm9v");
    // The "?" fallback makes a refused input differ from one that correctly decodes to nothing.
    EXPECT_EQ(util::base64_decode("Zg==").value_or("?"), "f");
    EXPECT_EQ(util::base64_decode("Zm8=").value_or("?"), "fo");
    EXPECT_EQ(util::base64_decode("").value_or("?"), "");
    // Missing or misplaced padding, the URL alphabet's "-" and "_", and inner spaces are all
    // refused, not tolerated.
    for (const char *bad : {"Zg", "Zg=", "Z===", "Zm9-", "Zm9_", "Zm 9", "=Zm9"})
        EXPECT_FALSE(util::base64_decode(bad).has_value()) << bad;
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    EXPECT_EQ(util::base64_decode(util::base64_encode(bytes)).value_or(""), bytes);
}

} // namespace

#include "util/ascii.h"
#include "util/hex.h"

namespace {

TEST(Hex, EveryByteBothCasesAndDigitValues) {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    const std::string lower = util::to_hex(bytes);
    ASSERT_EQ(lower.size(), 512u);
    EXPECT_EQ(lower.substr(0, 6), "000102");
    // Two digits per byte put byte 0x9f at offset 318; the piece crosses from 9f to a0, where the
    // first digit turns into a letter.
    EXPECT_EQ(lower.substr(0x9f * 2, 6), "9fa0a1");
    EXPECT_EQ(lower.substr(508), "feff");
    EXPECT_EQ(util::to_hex("\x0a\xbc", util::HexCase::Upper), "0ABC");
    // Decoding each pair gives the bytes back, whichever case was written.
    for (const std::string &text : {lower, util::to_hex(bytes, util::HexCase::Upper)}) {
        std::string back;
        for (size_t i = 0; i < text.size(); i += 2)
            back += static_cast<char>(util::hex_value(text[i]) * 16 + util::hex_value(text[i + 1]));
        EXPECT_EQ(back, bytes);
    }
    // Mostly the neighbours of the valid ranges, such as "/" before "0" and ":" after "9". The
    // byte 0xff is negative where char is signed, so it must not be used directly as a table
    // index.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'})
        EXPECT_EQ(util::hex_value(c), -1) << int(c);
    EXPECT_TRUE(util::all_hex("09afAF"));
    // An empty string counts as all hex, so a caller that needs digits must check the length
    // itself.
    EXPECT_TRUE(util::all_hex(""));
    EXPECT_FALSE(util::all_hex("12 4"));
}

TEST(Ascii, OnlyLatinCapitalsFold) {
    // The characters "@", "[", "`" and "{" border the letter ranges and must come through
    // unchanged.
    EXPECT_EQ(util::ascii_lower("Content-Length: ABC@[`{"), "content-length: abc@[`{");
    // UTF-8 bytes (here "ПР") are left alone.
    EXPECT_EQ(util::ascii_lower("\xD0\x9F\xD0\xA0 Mod.JAR"), "\xD0\x9F\xD0\xA0 mod.jar");
    EXPECT_TRUE(util::ascii_iequals("Connection", "cONNECTION"));
    EXPECT_FALSE(util::ascii_iequals("Connection", "Connectio"));
    EXPECT_FALSE(util::ascii_iequals("\xD0\x9F", "\xD0\xBF")); // П and п differ outside ASCII
    // These two differ by the same single bit, 0x20, as a capital and its small letter, so folding
    // by that bit alone would wrongly call them equal.
    EXPECT_FALSE(util::ascii_iequals("@", "`"));
}

} // namespace
