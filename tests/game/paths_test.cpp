/*
 * Checks the rules that turn relative paths and names into locations below a game folder. A path
 * is either joined to its root or refused with an empty result, and a name must be a single folder
 * entry. The layout checks then show where those names end up under the root. The folders named
 * here are never created; results are compared as path values.
 */
#include <gtest/gtest.h>

#include "game/paths.h"

namespace fs = std::filesystem;

namespace {

TEST(PathInside, KeepsPathsBelowTheRootAndRefusesTheRest) {
    const fs::path root = "/games/.minecraft/libraries";
    struct Case {
        const char *relative;
        const char *expected; // nullptr: refused
    };
    // A ".." component is refused even where the result would stay inside, as in "a/..", while
    // "..a" and "b.." are ordinary names. A backslash separates like a slash, so "a\\..\\..\\x"
    // climbs out just as "a/../../x" does.
    const Case cases[] = {
        {"org/ow2/asm/asm/9.6/asm-9.6.jar",
         "/games/.minecraft/libraries/org/ow2/asm/asm/9.6/asm-9.6.jar"},
        {"objects/ab/abcdef", "/games/.minecraft/libraries/objects/ab/abcdef"},
        {"a/./b//c", "/games/.minecraft/libraries/a/b/c"},
        {"a\\b", "/games/.minecraft/libraries/a/b"},
        {"name-without-slash", "/games/.minecraft/libraries/name-without-slash"},
        {"..a/b..", "/games/.minecraft/libraries/..a/b.."},
        {"", nullptr},
        {".", nullptr},
        {"./", nullptr},
        {"..", nullptr},
        {"../x", nullptr},
        {"a/../../x", nullptr},
        {"a/..", nullptr},
        {"a\\..\\..\\x", nullptr},
        {"/etc/passwd", nullptr},
        {"\\etc\\passwd", nullptr},
        {"C:/Windows/x", nullptr},
        {"c:x", nullptr},
        {"a\tb", nullptr},
        {"a\x7f", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.relative);
        auto got = game::path_inside(root, c.relative);
        if (!c.expected) {
            EXPECT_FALSE(got.has_value());
        } else {
            // Must stop the test here, since the next check dereferences the optional.
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, fs::path(c.expected));
        }
    }
    using namespace std::string_view_literals;
    // The sv suffix keeps all four characters; a plain C string would end at the NUL and be tested
    // as "a".
    EXPECT_FALSE(game::path_inside(root, "a\0/b"sv).has_value());
    // A root written with a trailing separator guards the same way.
    EXPECT_EQ(*game::path_inside("/r/", "x/y"), fs::path("/r/x/y"));
    // The target would be /r2/x, which shares the text "/r" with the root without lying below it.
    EXPECT_FALSE(game::path_inside("/r/", "../r2/x").has_value());
}

TEST(PlainName, TakesOneEntryOnly) {
    for (const char *ok : {"1.20.1", "fabric-1.20.1-0.15.11", "1.20.1-forge-47.4.0", "5", "a b"})
        EXPECT_TRUE(game::is_plain_name(ok)) << ok;
    for (const char *bad : {"", ".", "..", "a/b", "a\\b", "c:", "../1.20.1", "a\nb"})
        EXPECT_FALSE(game::is_plain_name(bad)) << bad;
}

TEST(Sha1Hex, FortyHexDigits) {
    EXPECT_TRUE(game::is_sha1_hex("0c3ec587af28e5a785c0b4a7b8a30f9a8f78f838"));
    EXPECT_TRUE(game::is_sha1_hex("0C3EC587AF28E5A785C0B4A7B8A30F9A8F78F838"));
    EXPECT_FALSE(game::is_sha1_hex("0c3ec587af28e5a785c0b4a7b8a30f9a8f78f83"));
    // One digit too many, 41; the case before it has one too few, 39.
    EXPECT_FALSE(game::is_sha1_hex("0c3ec587af28e5a785c0b4a7b8a30f9a8f78f8388"));
    EXPECT_FALSE(game::is_sha1_hex("../c587af28e5a785c0b4a7b8a30f9a8f78f83812"));
    EXPECT_FALSE(game::is_sha1_hex(""));
}

TEST(SamePath, ComparesComponents) {
    EXPECT_TRUE(game::same_path("/a/versions/1.20.1/1.20.1.jar", "/a/versions/1.20.1/1.20.1.jar"));
    EXPECT_FALSE(game::same_path("/a/versions/x/x.jar", "/a/versions/1.20.1/1.20.1.jar"));
    EXPECT_FALSE(game::same_path("/a/b", "/a/b/c"));
    // Shared leading characters are not enough: "bc" and "b" are different components.
    EXPECT_FALSE(game::same_path("/a/bc", "/a/b"));
}

TEST(GameDirs, Layout) {
    game::GameDirs d{.root = "/g/.minecraft"};
    EXPECT_EQ(d.version_file("1.20.1", "json"),
              fs::path("/g/.minecraft/versions/1.20.1/1.20.1.json"));
    EXPECT_EQ(d.version_file("1.20.1", "jar"),
              fs::path("/g/.minecraft/versions/1.20.1/1.20.1.jar"));
    EXPECT_EQ(d.natives("x"), fs::path("/g/.minecraft/versions/x/natives"));
    EXPECT_EQ(d.libraries(), fs::path("/g/.minecraft/libraries"));
    EXPECT_EQ(d.assets(), fs::path("/g/.minecraft/assets"));
    EXPECT_EQ(d.installers(), fs::path("/g/.minecraft/installers"));
}

} // namespace
