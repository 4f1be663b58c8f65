/*
 * Checks how the library list of a version document becomes a list of files to download and a
 * classpath. JSON from recorded fixtures or inline text goes through the rule filter, which drops
 * entries not meant for linux, and then through the naming step, which derives a key and a
 * repository path from the Maven name. Merging puts a loader profile's libraries before the
 * vanilla ones, and the merged list feeds library_files and then classpath. Order is kept at every
 * one of these steps, because it decides which jar the JVM searches first. The tests share no
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <set>

#include "game/libraries.h"
#include "game_fixture.h"

namespace {

using gametest::Json;
using gametest::load_fixture;
namespace fs = std::filesystem;

// Also used for whole documents, not just rule lists. A literal that does not parse is reported
// with its text, but the test goes on, since ASSERT cannot be used in a function that returns a
// value.
Json rules(const char *text) {
    Json v;
    EXPECT_TRUE(util::try_parse(text, v)) << text;
    return v;
}

// A missing list (null) allows, while an empty array denies, so "no rules" and "no rule matched"
// are different outcomes. A later matching rule overrides an earlier one: allow followed by
// disallow for linux ends as denied. In the last row the string and the unknown action do not
// leave the first allow in force.
TEST(RulesAllow, Table) {
    struct Case {
        const char *rules;
        bool allowed;
    };
    const Case cases[] = {
        {"null", true},
        {"{}", true},
        {"[]", false},
        {R"([{"action":"allow"}])", true},
        {R"([{"action":"disallow"}])", false},
        // allow, then disallow for osx: allowed here.
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", true},
        {R"([{"action":"allow","os":{"name":"osx"}}])", false},
        {R"([{"action":"allow","os":{"name":"windows"}}])", false},
        {R"([{"action":"allow","os":{"name":"linux"}}])", true},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", false},
        // A rule with features never applies: it changes nothing.
        {R"([{"action":"allow","features":{"is_demo_user":true}}])", false},
        {R"([{"action":"allow"},{"action":"disallow","features":{"x":true}}])", true},
        // The 32-bit arch is excluded; other arch values apply.
        {R"([{"action":"allow","os":{"arch":"x86"}}])", false},
        {R"([{"action":"allow","os":{"arch":"x86_64"}}])", true},
        // A name of another type counts as absent; os.version is not looked at.
        {R"([{"action":"allow","os":{"name":5}}])", true},
        {R"([{"action":"allow","os":{"name":"linux","version":"^99"}}])", true},
        {R"([{"action":"allow"},"junk",{"action":"whatever"}])", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(game::rules_allow(rules(c.rules)), c.allowed) << c.rules;
}

// The key leaves out version and extension but keeps the classifier, so two versions of one
// library collide while its natives jar stays separate. In the path only the group's dots become
// slashes; the extension after "@" replaces the default "jar".
TEST(LibraryKeyAndMavenPath, Table) {
    struct Case {
        const char *name, *key, *path;
    };
    // A fifth part is ignored: "a:b:c:d:e" gives the same result as "a:b:c:d". With fewer than
    // three parts no path can be built, so the name itself comes back; "plain@zip" then loses its
    // extension in the path but not in the key.
    const Case cases[] = {
        {"org.ow2.asm:asm:9.6", "org.ow2.asm:asm", "org/ow2/asm/asm/9.6/asm-9.6.jar"},
        {"org.lwjgl:lwjgl:3.3.1:natives-windows@jar", "org.lwjgl:lwjgl:natives-windows",
         "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar"},
        {"org.lwjgl:lwjgl:3.3.1:natives-linux", "org.lwjgl:lwjgl:natives-linux",
         "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"},
        {"de.oceanlabs.mcp:mcp_config:1.20.1@zip", "de.oceanlabs.mcp:mcp_config",
         "de/oceanlabs/mcp/mcp_config/1.20.1/mcp_config-1.20.1.zip"},
        {"net.minecraftforge:forge:1.20.1-47.4.0:client", "net.minecraftforge:forge:client",
         "net/minecraftforge/forge/1.20.1-47.4.0/forge-1.20.1-47.4.0-client.jar"},
        {"a:b:c:d:e", "a:b:d", "a/b/c/b-c-d.jar"},
        {"group:artifact", "group:artifact", "group:artifact"},
        {"plainname", "plainname", "plainname"},
        {"plain@zip", "plain@zip", "plain"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(game::library_key(c.name), c.key) << c.name;
        EXPECT_EQ(game::maven_path(c.name), c.path) << c.name;
    }
}

TEST(CollectLibraries, ModernVanillaKeepsLinuxArtifactsInOrder) {
    Json v = load_fixture("mojang_version_1.20.1.json");
    auto libs = game::collect_libraries(v);
    std::set<std::string> paths;
    for (auto &l : libs) {
        paths.insert(l.path);
        EXPECT_FALSE(l.url.empty()) << l.path;
        // Must be an ASSERT, as the next line dereferences the optional.
        ASSERT_TRUE(l.sha1.has_value()) << l.path;
        EXPECT_EQ(l.sha1->size(), 40u);
        EXPECT_GT(l.size, 0u);
        EXPECT_EQ(l.path.find("natives-windows"), std::string::npos);
        EXPECT_EQ(l.path.find("natives-macos"), std::string::npos);
    }
    EXPECT_TRUE(paths.count("org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"));
    EXPECT_TRUE(paths.count("org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"));
    // Document order; the first entry of the document is for osx only.
    EXPECT_EQ(v["libraries"][0]["name"], "ca.weblite:java-objc-bridge:1.1");
    // The order is checked by position because the classpath is built in the order of this list.
    EXPECT_EQ(libs.front().key, "com.github.oshi:oshi-core");
    EXPECT_EQ(libs[1].key, "com.google.code.gson:gson");
}

// In this older format an entry may offer only classifier downloads for its natives and no
// artifact. Such an entry has no jar for the classpath and must yield nothing.
TEST(CollectLibraries, LegacyVanillaSkipsNativeOnlyEntries) {
    Json v = load_fixture("mojang_version_1.12.2.json");
    auto libs = game::collect_libraries(v);
    for (auto &l : libs) {
        EXPECT_EQ(l.path.find("natives"), std::string::npos) << l.path;
    }
    // Proves that the fixture has entries of that kind; without them the loop above would pass and
    // show nothing.
    size_t native_only = 0;
    for (auto &e : v["libraries"])
        if (e.contains("natives") && !e["downloads"].contains("artifact"))
            ++native_only;
    EXPECT_GT(native_only, 0u);
}

// Entries here have a name and a repository base instead of a downloads block, so the path comes
// from the Maven name and the url is the base plus that path.
TEST(CollectLibraries, MavenEntriesWithoutDownloads) {
    Json fabric = load_fixture("fabric_profile_installed_0.14.21-1.20.1.json");
    auto libs = game::collect_libraries(fabric);
    ASSERT_FALSE(libs.empty());
    EXPECT_EQ(libs[0].key, "net.fabricmc:tiny-mappings-parser");
    EXPECT_EQ(
        libs[0].path,
        "net/fabricmc/tiny-mappings-parser/0.3.0+build.17/tiny-mappings-parser-0.3.0+build.17.jar");
    // The base's trailing "/" is not doubled.
    EXPECT_EQ(libs[0].url, "https://maven.fabricmc.net/net/fabricmc/tiny-mappings-parser/"
                           "0.3.0+build.17/tiny-mappings-parser-0.3.0+build.17.jar");
    EXPECT_FALSE(libs[0].sha1.has_value());

    // Hashes and sizes are read where the profile gives them (not for every entry there).
    Json hashed = load_fixture("fabric_profile_installed_0.16.10-1.21.4_with_hashes.json");
    auto hashed_libs = game::collect_libraries(hashed);
    // The loop pairs both lists by index, which is valid only if no entry was dropped or added.
    ASSERT_EQ(hashed_libs.size(), hashed["libraries"].size());
    size_t with_hash = 0;
    for (size_t i = 0; i < hashed_libs.size(); ++i) {
        const Json &e = hashed["libraries"][i];
        if (e.contains("sha1")) {
            ++with_hash;
            // An optional compared with a plain string is equal only when it holds a value, so a
            // lost hash fails here without a dereference.
            EXPECT_EQ(hashed_libs[i].sha1, e["sha1"].get<std::string>());
            EXPECT_EQ(hashed_libs[i].size, e["size"].get<uint64_t>());
        } else {
            EXPECT_FALSE(hashed_libs[i].sha1.has_value());
        }
    }
    EXPECT_GT(with_hash, 5u);

    // Forge 1.12.2: entries without `url` take the Minecraft libraries host.
    Json legacy = load_fixture("forge_legacy_version_installed_1.12.2-14.23.4.2759.json");
    auto forge = game::collect_libraries(legacy);
    ASSERT_GE(forge.size(), 2u);
    EXPECT_EQ(forge[0].url, "http://files.minecraftforge.net/maven/net/minecraftforge/forge/"
                            "1.12.2-14.23.4.2759/forge-1.12.2-14.23.4.2759.jar");
    EXPECT_EQ(
        forge[1].url,
        "https://libraries.minecraft.net/net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar");
}

// Three of the eight entries survive: a:b, a:c and a:e. The others have a downloads object without
// an artifact, an empty name, a rule for osx only, or are no objects at all.
TEST(CollectLibraries, LenientFields) {
    Json v = rules(R"({"libraries":[
        {"name":"a:b:1","downloads":{"artifact":{"url":"u","sha1":"NOTAHASH","size":-5}}},
        {"name":"a:c:1","downloads":{"artifact":{"path":"x/y.jar","sha1":"ABCDEFABCDEFABCDEFABCDEFABCDEFABCDEFABCD","size":1.5}}},
        {"name":"a:d:1","downloads":{"classifiers":{}}},
        {"name":"","url":"https://m/"},
        {"name":"a:e:1","downloads":null,"url":"https://m///","size":12},
        {"name":"a:f:1","rules":[{"action":"allow","os":{"name":"osx"}}]},
        "junk", 5
    ]})");
    auto libs = game::collect_libraries(v);
    ASSERT_EQ(libs.size(), 3u);
    // The artifact gives no path, so it is derived from the name: a:b:1 becomes a/b/1/b-1.jar.
    EXPECT_EQ(libs[0].path, "a/b/1/b-1.jar");
    EXPECT_EQ(libs[0].url, "u");
    EXPECT_FALSE(libs[0].sha1.has_value());
    // Sizes that are no whole non-negative number become 0: both -5 here and 1.5 below.
    EXPECT_EQ(libs[0].size, 0u);
    EXPECT_EQ(libs[1].path, "x/y.jar");
    // A missing url does not drop the entry; it is kept with an empty one.
    EXPECT_EQ(libs[1].url, "");
    // Upper-case hex is accepted and stored in lower case.
    EXPECT_EQ(*libs[1].sha1, "abcdefabcdefabcdefabcdefabcdefabcdefabcd");
    EXPECT_EQ(libs[1].size, 0u);
    // A null downloads counts as absent, so the Maven form applies, and all three trailing slashes
    // are cut before the path is joined.
    EXPECT_EQ(libs[2].url, "https://m/a/e/1/e-1.jar");
    EXPECT_EQ(libs[2].size, 12u);
    EXPECT_TRUE(game::collect_libraries(Json("x")).empty());
}

// Entries replace one another by key, whatever their versions. The profile names asm twice, and
// the first one, 9.7.1, wins over 9.0.
TEST(MergeLibraries, LoaderLibraryReplacesTheVanillaOneOfTheSameArtifact) {
    Json vanilla = load_fixture("mojang_version_1.20.1.json");
    Json profile = rules(R"({"libraries":[
        {"name":"org.ow2.asm:asm:9.7.1","url":"https://maven.fabricmc.net/"},
        {"name":"com.mojang:logging:9.9.9","url":"https://maven.fabricmc.net/"},
        {"name":"org.ow2.asm:asm:9.0","url":"https://maven.fabricmc.net/"}
    ]})");
    auto merged = game::merge_libraries(profile, vanilla);
    auto vanilla_only = game::merge_libraries(std::nullopt, vanilla);
    ASSERT_EQ(merged[0].path, "org/ow2/asm/asm/9.7.1/asm-9.7.1.jar");
    EXPECT_EQ(merged[1].path, "com/mojang/logging/9.9.9/logging-9.9.9.jar");
    std::set<std::string> keys;
    for (auto &l : merged) {
        EXPECT_TRUE(keys.insert(l.key).second) << "twice: " << l.key;
        EXPECT_NE(l.path, "com/mojang/logging/1.1.1/logging-1.1.1.jar");
    }
    // Vanilla's own logging library gave way; everything else of vanilla follows in its order.
    EXPECT_EQ(merged.size(), vanilla_only.size() + 1);
    EXPECT_EQ(merged[2].path, vanilla_only[0].path);
}

TEST(LibraryFiles, ItemsAndClasspathInOrder) {
    Json vanilla = load_fixture("mojang_version_1.20.1.json");
    Json fabric = load_fixture("fabric_profile_installed_0.14.21-1.20.1.json");
    auto libs = game::merge_libraries(fabric, vanilla);
    const fs::path root = "/g/.minecraft/libraries";
    auto items = game::library_files(libs, root);
    ASSERT_TRUE(items.ok()) << items.error();
    ASSERT_EQ(items->size(), libs.size());
    for (size_t i = 0; i < libs.size(); ++i) {
        EXPECT_EQ((*items)[i].dest, root / libs[i].path);
        EXPECT_EQ((*items)[i].relPath, libs[i].path);
        EXPECT_EQ((*items)[i].url, libs[i].url);
        EXPECT_EQ((*items)[i].sha1, libs[i].sha1);
        EXPECT_EQ((*items)[i].size, libs[i].size);
    }
    // The version jar goes last, with ":" between entries and none at the end.
    std::string cp = game::classpath(*items, "/g/.minecraft/versions/v/v.jar");
    std::string expected;
    for (auto &l : libs)
        expected += (root / l.path).string() + ":";
    expected += "/g/.minecraft/versions/v/v.jar";
    EXPECT_EQ(cp, expected);
    // A find result of 0 means the string starts with the loader's library, so the JVM looks there
    // before the vanilla jars.
    EXPECT_EQ(cp.find("/g/.minecraft/libraries/net/fabricmc/tiny-mappings-parser"), 0u);
}

// An absolute path needs no ".." to escape, because joining it to the root with "/" replaces the
// root. The third path starts inside the folder but normalizes to ../evil.jar. One bad entry fails
// the whole call instead of being skipped.
TEST(LibraryFiles, RefusesAPathThatLeavesTheFolder) {
    for (const char *bad : {"../../evil.jar", "/etc/evil.jar", "a/../../evil.jar"}) {
        std::vector<game::Library> libs = {{.key = "k", .path = bad, .url = "u"}};
        auto items = game::library_files(libs, "/g/.minecraft/libraries");
        ASSERT_FALSE(items.ok()) << bad;
        EXPECT_EQ(items.error(), std::string("Недопустимый путь библиотеки: ") + bad);
    }
}

} // namespace
