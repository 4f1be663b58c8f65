/*
 * Checks how version descriptions, an optional loader profile, settings and a server address
 * become one flat Java command line. Most tests call build(), which joins their inputs with the
 * fixed values of table(), and then look at positions in the list. The order they pin down is
 * memory flags, the user's JVM arguments, the vanilla JVM list, the profile's JVM list, main
 * class, game arguments, window size and server. The smaller tests cover the steps used on the
 * way, such as rule filtering, address splitting and placeholder expansion.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "game/arguments.h"
#include "game_fixture.h"

namespace {

using gametest::Json;
using gametest::load_fixture;
using Args = std::vector<std::string>;

Json parse(const char *text) {
    Json v;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
    // function that returns one.
    EXPECT_TRUE(util::try_parse(text, v)) << text;
    return v;
}

// The values are the same for each version under test, so the natives path says 1.20.1 even when a
// test loads the 1.12.2 or 1.8.9 description.
game::LaunchPlaceholders table() {
    return game::make_placeholders(game::PlaceholderValues{
        .player_name = "Steve",
        .version_name = "1.20.1",
        .game_directory = "/g/pack",
        .assets_root = "/g/.minecraft/assets",
        .assets_index_name = "5",
        .uuid = "0123456789abcdef0123456789abcdef",
        .access_token = "TOKEN",
        .xuid = "2535",
        .user_type = "msa",
        .natives_directory = "/g/.minecraft/versions/1.20.1/natives",
        .classpath = "/g/a.jar:/g/b.jar",
        .library_directory = "/g/.minecraft/libraries",
    });
}

// The index of the first occurrence, or npos.
size_t index_of(const Args &args, const std::string &value) {
    auto it = std::find(args.begin(), args.end(), value);
    return it == args.end() ? std::string::npos : static_cast<size_t>(it - args.begin());
}

// A failed build is recorded as a test failure and gives an empty list, so a test that expects an
// error has to call game::build_arguments itself.
Args build(const Json &vanilla, const std::optional<Json> &profile, const Json &settings,
           std::optional<std::string> server = std::nullopt) {
    auto got = game::build_arguments(
        game::ArgumentInputs{
            .vanilla = vanilla, .profile = profile, .settings = settings, .server = server},
        table());
    EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error());
    return got.ok() ? *got : Args{};
}

TEST(ArgumentList, TakesTextsAndAllowedValues) {
    // Bare numbers and null are dropped, and so is the 7 inside an allowed value list. An object
    // without rules counts as allowed. The osx entry and the one that asks for a feature are left
    // out, and a value that is an object adds nothing. The expected list assumes the test runs on
    // Linux.
    Json v = parse(R"(["a", 5, null, {"value":"b"},
        {"rules":[{"action":"allow","os":{"name":"linux"}}],"value":["c","d",7]},
        {"rules":[{"action":"allow","os":{"name":"osx"}}],"value":"mac"},
        {"rules":[{"action":"allow","features":{"has_custom_resolution":true}}],"value":"--width"},
        {"value":{"x":1}}, "e"])");
    EXPECT_EQ(game::argument_list(v), (Args{"a", "b", "c", "d", "e"}));
    // Input that is not an array gives an empty list, not an error.
    EXPECT_TRUE(game::argument_list(parse(R"({"a":1})")).empty());
    EXPECT_TRUE(game::argument_list(Json()).empty());
}

TEST(QuickPlay, FoundInModernVersionsOnly) {
    EXPECT_TRUE(
        game::supports_quick_play(load_fixture("mojang_version_1.20.1.json")["arguments"]["game"]));
    EXPECT_TRUE(
        game::supports_quick_play(load_fixture("mojang_version_1.21.5.json")["arguments"]["game"]));
    EXPECT_FALSE(game::supports_quick_play(Json()));
    EXPECT_FALSE(game::supports_quick_play(parse(R"(["--username"])")));
    // The word has to occur within an argument list; a key of the same name in an object does not
    // count.
    EXPECT_FALSE(game::supports_quick_play(parse(R"({"quickPlayMultiplayer":1})")));
}

TEST(SplitHostPort, AtTheFirstColon) {
    EXPECT_EQ(game::split_host_port("10.0.0.5:25570"),
              std::make_pair(std::string("10.0.0.5"), std::string("25570")));
    // A colon with nothing after it gives an empty port, while an address with no colon gives no
    // pair at all. ServerTable depends on the difference: just the second case gets the default
    // port.
    EXPECT_EQ(game::split_host_port("h:"), std::make_pair(std::string("h"), std::string()));
    EXPECT_EQ(game::split_host_port("a:b:c"), std::make_pair(std::string("a"), std::string("b:c")));
    EXPECT_FALSE(game::split_host_port("10.0.0.5").has_value());
}

TEST(JsonText, Compact) {
    EXPECT_EQ(game::json_text(Json(1280)), "1280");
    // Text keeps its JSON quotes, so the result is JSON and not the bare string.
    EXPECT_EQ(game::json_text(Json("wide")), "\"wide\"");
}

TEST(ExpandPlaceholders, TableAndUnknownNames) {
    auto t = table();
    // table() sets 12 values, yet there are 19 names: the token is reachable as both auth_session
    // and auth_access_token, and names such as version_type and launcher_name have values that
    // table() does not pass in.
    ASSERT_EQ(t.entries.size(), 19u);
    struct Case {
        const char *in, *out;
    };
    // A known name with an empty value, such as clientid, disappears, while an unknown or unclosed
    // one stays as written. In the case with two dollar signs the first is not followed by a brace
    // and is copied, the name after the second is replaced, and the spare closing brace remains.
    const Case cases[] = {
        {"${auth_player_name}", "Steve"},
        {"--x=${auth_session}/${auth_access_token}", "--x=TOKEN/TOKEN"},
        {"${clientid}", ""},
        {"${user_properties}", "{}"},
        {"${version_type}", "release"},
        {"${launcher_name}-${launcher_version}", "ZeltoLauncher-0.5.0"},
        {"a${classpath_separator}b", "a:b"},
        {"${library_directory}/x.jar", "/g/.minecraft/libraries/x.jar"},
        {"${resolution_width}", "${resolution_width}"},
        {"${unclosed", "${unclosed"},
        {"$${auth_uuid}}", "$0123456789abcdef0123456789abcdef}"},
        {"${}", "${}"},
        {"plain", "plain"},
    };
    for (auto &c : cases)
        EXPECT_EQ(game::expand_placeholders(std::string_view(c.in), t), c.out) << c.in;
}

// Values such as the player name may themselves look like placeholders. Scanning the result again
// would turn this player name into SECRET and so put the token where the name belongs.
TEST(ExpandPlaceholders, OnePassNeverExpandsAValueAgain) {
    auto values = game::PlaceholderValues{.player_name = "${auth_access_token}",
                                          .game_directory = "/home/${auth_session}/g",
                                          .access_token = "SECRET"};
    auto t = game::make_placeholders(values);
    EXPECT_EQ(game::expand_placeholders(std::string_view("${auth_player_name}"), t),
              "${auth_access_token}");
    EXPECT_EQ(game::expand_placeholders(std::string_view("--gameDir=${game_directory}"), t),
              "--gameDir=/home/${auth_session}/g");
}

TEST(BuildArguments, ModernVanilla) {
    Json v = load_fixture("mojang_version_1.20.1.json");
    Args a = build(v, std::nullopt, Json::object());
    ASSERT_GE(a.size(), 4u);
    // With empty settings the heap limits are the defaults, 6144 and 1024 megabytes, and they take
    // the first two places.
    EXPECT_EQ(a[0], "-Xmx6144M");
    EXPECT_EQ(a[1], "-Xms1024M");
    // OS rules: nothing for osx or windows or the 32-bit arch.
    EXPECT_EQ(index_of(a, "-XstartOnFirstThread"), std::string::npos);
    EXPECT_EQ(index_of(a, "-Xss1M"), std::string::npos);
    // Without jvmArgs in the settings, the vanilla JVM list begins right after the two memory
    // flags.
    EXPECT_EQ(a[2], "-Djava.library.path=/g/.minecraft/versions/1.20.1/natives");
    size_t cp = index_of(a, "-cp");
    ASSERT_NE(cp, std::string::npos);
    EXPECT_EQ(a[cp + 1], "/g/a.jar:/g/b.jar");
    EXPECT_EQ(a[cp + 2], "net.minecraft.client.main.Main");
    // Skips -cp, its value and the main class, which leaves just the game arguments.
    Args game(a.begin() + cp + 3, a.end());
    // The empty value after --clientId must stay as an argument of its own. If it were dropped,
    // the game would read --xuid as the client id. The window size at the end comes from the
    // defaults, since the settings are empty.
    EXPECT_EQ(game,
              (Args{"--username",    "Steve",   "--version",   "1.20.1",
                    "--gameDir",     "/g/pack", "--assetsDir", "/g/.minecraft/assets",
                    "--assetIndex",  "5",       "--uuid",      "0123456789abcdef0123456789abcdef",
                    "--accessToken", "TOKEN",   "--clientId",  "",
                    "--xuid",        "2535",    "--userType",  "msa",
                    "--versionType", "release", "--width",     "1280",
                    "--height",      "720"}));
    EXPECT_EQ(index_of(a, "-Dminecraft.launcher.brand=ZeltoLauncher") != std::string::npos, true);
}

TEST(BuildArguments, LegacyVanillaUsesLibraryPathClasspathAndMinecraftArguments) {
    for (const char *name : {"mojang_version_1.12.2.json", "mojang_version_1.8.9.json"}) {
        SCOPED_TRACE(name);
        Json v = load_fixture(name);
        Args a = build(v, std::nullopt, Json::object());
        ASSERT_GE(a.size(), 6u);
        // These descriptions bring no JVM list of their own, so the library path and the classpath
        // are supplied for them, in the same order as for modern versions.
        EXPECT_EQ((Args(a.begin(), a.begin() + 6)),
                  (Args{"-Xmx6144M", "-Xms1024M",
                        "-Djava.library.path=/g/.minecraft/versions/1.20.1/natives", "-cp",
                        "/g/a.jar:/g/b.jar", "net.minecraft.client.main.Main"}));
        EXPECT_EQ(a[6], "--username");
        EXPECT_EQ(a[7], "Steve");
        size_t width = index_of(a, "--width");
        ASSERT_NE(width, std::string::npos);
        // The size takes exactly four places, two names and two values, so this also shows that
        // nothing follows it.
        EXPECT_EQ(width, a.size() - 4);
    }
}

TEST(BuildArguments, ForgeMinecraftArgumentsReplaceVanillaGameArguments) {
    Json v = load_fixture("mojang_version_1.12.2.json");
    Json forge = load_fixture("forge_legacy_version_installed_1.12.2-14.23.4.2759.json");
    Args a = build(v, forge, Json::object());
    size_t main = index_of(a, "net.minecraft.launchwrapper.Launch");
    ASSERT_NE(main, std::string::npos);
    EXPECT_EQ(index_of(a, "net.minecraft.client.main.Main"), std::string::npos);
    // Cuts off the four window arguments, which are added after the profile's text and would
    // otherwise be counted as part of it.
    Args game(a.begin() + main + 1, a.end() - 4);
    // Twenty entries are ten names with their values. Had the profile's text been appended to the
    // vanilla one, names such as --username would appear twice and the count would be higher.
    EXPECT_EQ(game.size(), 20u);
    EXPECT_EQ(game[index_of(game, "--tweakClass") + 1],
              "net.minecraftforge.fml.common.launcher.FMLTweaker");
    EXPECT_EQ(game.back(), "Forge");
}

TEST(BuildArguments, ModernForgeAndNeoForgeAddTheirJvmAndGameArguments) {
    Json v = load_fixture("mojang_version_1.20.1.json");
    Json forge = load_fixture("forge_version_1.20.1-47.4.0.json");
    Args a = build(v, forge, Json::object());
    size_t main = index_of(a, "cpw.mods.bootstraplauncher.BootstrapLauncher");
    ASSERT_NE(main, std::string::npos);
    size_t cp = index_of(a, "-cp");
    size_t p = index_of(a, "-p");
    ASSERT_NE(p, std::string::npos);
    EXPECT_LT(cp, p); // the profile's jvm list follows the vanilla one
    EXPECT_LT(p, main);
    // A find result of 0 means the text starts with this path, so ${library_directory} was
    // expanded in the profile's arguments as well.
    EXPECT_EQ(a[p + 1].find("/g/.minecraft/libraries/cpw/mods/bootstraplauncher/"), 0u);
    EXPECT_NE(a[index_of(a, "-DlibraryDirectory=/g/.minecraft/libraries")], "");
    // Vanilla game arguments, then Forge's.
    EXPECT_EQ(a[main + 1], "--username");
    size_t target = index_of(a, "--launchTarget");
    EXPECT_GT(target, index_of(a, "--versionType"));
    EXPECT_EQ(a[target + 1], "forgeclient");
    // The window height is still last, so the size is added after the profile's game arguments and
    // not between the two lists.
    EXPECT_EQ(a.back(), "720");

    Json neo = load_fixture("neoforge_version_21.1.209.json");
    Args n = build(load_fixture("mojang_version_1.21.5.json"), neo, Json::object());
    size_t np = index_of(n, "-p");
    ASSERT_NE(np, std::string::npos);
    // ${classpath_separator} inside the module path is this OS's separator.
    EXPECT_NE(n[np + 1].find(".jar:/g/.minecraft/libraries/"), std::string::npos);
    // The module path holds many placeholders in a single argument, so each occurrence has to be
    // replaced, not just the first.
    EXPECT_EQ(n[np + 1].find("${"), std::string::npos);
}

TEST(BuildArguments, FabricAddsGameArgumentsAfterVanilla) {
    Json v = load_fixture("mojang_version_1.20.1.json");
    Json fabric = load_fixture("fabric_profile_installed_0.14.21-1.20.1.json");
    // The fixture's game list is replaced by one that is easy to find. The placeholder in it shows
    // that game arguments from a profile are expanded too.
    fabric["arguments"]["game"] = Json::array({"--fabricExtra", "${version_name}"});
    fabric["id"] = "fabric-1.20.1-0.14.21";
    Args a = build(v, fabric, Json::object());
    EXPECT_NE(index_of(a, "net.fabricmc.loader.impl.launch.knot.KnotClient"), std::string::npos);
    // The spaces belong to the value. Arguments from a profile are passed on whole, unlike the
    // jvmArgs setting, which is split at white space.
    EXPECT_NE(index_of(a, "-DFabricMcEmu= net.minecraft.client.main.Main "), std::string::npos);
    size_t extra = index_of(a, "--fabricExtra");
    // "release" is the value of --versionType, the last vanilla game argument, so the profile's
    // list must start directly behind it.
    EXPECT_EQ(extra, index_of(a, "release") + 1);
    EXPECT_EQ(a[extra + 1], "1.20.1");
}

TEST(BuildArguments, MainClassMustBeText) {
    Json v = load_fixture("mojang_version_1.20.1.json");
    v.erase("mainClass");
    // Called directly, because build() would report the expected error as a test failure.
    auto got = game::build_arguments(game::ArgumentInputs{.vanilla = v,
                                                          .profile = std::nullopt,
                                                          .settings = Json::object(),
                                                          .server = std::nullopt},
                                     table());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "В описании версии нет mainClass");
    // The profile's main class is the only one looked at.
    Json profile = parse(R"({"mainClass": 5})");
    // The vanilla description is intact here, so the error shows that an unusable class in the
    // profile does not fall back to the vanilla one.
    auto with_profile = game::build_arguments(
        game::ArgumentInputs{.vanilla = load_fixture("mojang_version_1.20.1.json"),
                             .profile = profile,
                             .settings = Json::object(),
                             .server = std::nullopt},
        table());
    ASSERT_FALSE(with_profile.ok());
    EXPECT_EQ(with_profile.error(), "В описании версии нет mainClass");
}

TEST(BuildArguments, MemoryTable) {
    Json v = load_fixture("mojang_version_1.20.1.json");
    struct Case {
        const char *settings;
        const char *xmx, *xms;
    };
    // A fraction, a text or a negative number is neither rounded nor converted: 4096.5 and "4096"
    // both give the default 6144. The lower limit is the smaller of 1024 and the upper one, so
    // 4096 keeps 1024 while 512 brings it down to 512.
    const Case cases[] = {
        {"{}", "-Xmx6144M", "-Xms1024M"},
        {R"({"memoryMb":4096})", "-Xmx4096M", "-Xms1024M"},
        {R"({"memoryMb":4096.5})", "-Xmx6144M", "-Xms1024M"},
        {R"({"memoryMb":"4096"})", "-Xmx6144M", "-Xms1024M"},
        {R"({"memoryMb":-1})", "-Xmx6144M", "-Xms1024M"},
        // -Xms never above -Xmx; 0 cannot start a JVM and counts as absent.
        {R"({"memoryMb":512})", "-Xmx512M", "-Xms512M"},
        {R"({"memoryMb":0})", "-Xmx6144M", "-Xms1024M"},
    };
    for (auto &c : cases) {
        Args a = build(v, std::nullopt, parse(c.settings));
        EXPECT_EQ(a[0], c.xmx) << c.settings;
        EXPECT_EQ(a[1], c.xms) << c.settings;
    }
}

TEST(BuildArguments, JvmArgsSplitAtWhiteSpace) {
    Json v = load_fixture("mojang_version_1.20.1.json");
    // In the raw literal \t and \" reach the JSON parser as escapes, so the setting holds a real
    // tab and real quotes. Quotes do not group words: the quoted value is cut at its space into
    // two arguments, each keeping its quote.
    Args a = build(v, std::nullopt, parse(R"({"jvmArgs":"   -XX:+UseG1GC  \t  -Dx=\"a b\"   "})"));
    EXPECT_EQ(a[2], "-XX:+UseG1GC");
    EXPECT_EQ(a[3], "-Dx=\"a");
    EXPECT_EQ(a[4], "b\"");
    EXPECT_EQ(a[5], "-Djava.library.path=/g/.minecraft/versions/1.20.1/natives");
    Args two = build(v, std::nullopt, parse(R"({"jvmArgs":"   -Da=1      -Db=2   "})"));
    EXPECT_EQ((Args(two.begin() + 2, two.begin() + 4)), (Args{"-Da=1", "-Db=2"}));
    // Runs of spaces, also at the ends, produce no empty arguments: the two options fill places 2
    // and 3 and the vanilla list goes on at 4.
    EXPECT_EQ(two[4], "-Djava.library.path=/g/.minecraft/versions/1.20.1/natives");
    // A setting that is not text is ignored, and the launch goes on without it.
    Args none = build(v, std::nullopt, parse(R"({"jvmArgs":5})"));
    EXPECT_EQ(none[2], "-Djava.library.path=/g/.minecraft/versions/1.20.1/natives");
}

TEST(BuildArguments, WindowTable) {
    Json v = load_fixture("mojang_version_1.20.1.json");
    struct Case {
        const char *settings;
        Args tail;
    };
    // Just the boolean true turns on full screen, and then the size is left out even if one is
    // set. Otherwise width and height are checked separately, and each falls back to its own
    // default when it is not a positive whole number or, like 99999999999, does not fit 32 bits.
    const Case cases[] = {
        {R"({"fullscreen":true,"width":1600})", {"--fullscreen"}},
        {R"({"fullscreen":"true"})", {"--width", "1280", "--height", "720"}},
        {R"({"width":1600,"height":900})", {"--width", "1600", "--height", "900"}},
        {R"({"width":"1600","height":0})", {"--width", "1280", "--height", "720"}},
        {R"({"width":-5,"height":900.5})", {"--width", "1280", "--height", "720"}},
        {R"({"width":99999999999,"height":null})", {"--width", "1280", "--height", "720"}},
    };
    for (auto &c : cases) {
        Args a = build(v, std::nullopt, parse(c.settings));
        Args tail(a.end() - static_cast<long>(c.tail.size()), a.end());
        EXPECT_EQ(tail, c.tail) << c.settings;
        // For full screen the tail is one argument long, so a --width placed before it would go
        // unnoticed without this check.
        if (c.tail.size() == 1) {
            EXPECT_EQ(index_of(a, "--width"), std::string::npos);
        }
    }
}

TEST(BuildArguments, ServerTable) {
    Json modern = load_fixture("mojang_version_1.20.1.json");
    Json old = load_fixture("mojang_version_1.12.2.json");
    struct Case {
        // Points to a description owned by the test body, which outlives the table, so the large
        // documents are not copied for each case.
        const Json *version;
        const char *address;
        Args tail;
    };
    // Modern versions take the address whole, in one argument. Older ones need host and port
    // apart, with 25565 filled in when there is no colon; "host:" has one, so its port stays
    // empty.
    const Case cases[] = {
        {&modern, "10.0.0.5:25570", {"--quickPlayMultiplayer", "10.0.0.5:25570"}},
        {&modern, "10.0.0.5", {"--quickPlayMultiplayer", "10.0.0.5"}},
        {&old, "10.0.0.5:25570", {"--server", "10.0.0.5", "--port", "25570"}},
        {&old, "10.0.0.5", {"--server", "10.0.0.5", "--port", "25565"}},
        {&old, "host:", {"--server", "host", "--port", ""}},
        // A placeholder typed into the address is expanded once, like any argument.
        {&old, "${auth_player_name}", {"--server", "Steve", "--port", "25565"}},
    };
    for (auto &c : cases) {
        Args a = build(*c.version, std::nullopt, Json::object(), std::string(c.address));
        Args tail(a.end() - static_cast<long>(c.tail.size()), a.end());
        EXPECT_EQ(tail, c.tail) << c.address;
        // 720 is the window height, so the server arguments come directly after the size.
        EXPECT_EQ(a[a.size() - c.tail.size() - 1], "720");
    }
}

TEST(BuildArguments, PackOverridesFromTheStore) {
    testkit::TempEnv env;
    store::reset_for_tests();
    Json v = load_fixture("mojang_version_1.20.1.json");
    EXPECT_EQ(build(v, std::nullopt, store::pack_settings("p"))[0], "-Xmx6144M");
    store::set_pack_settings("p", {{"memoryMb", 4096}, {"jvmArgs", "-Dp=1"}});
    store::set_settings({{"width", 1600}, {"height", 900}});
    // pack_settings combines two levels: memory and JVM arguments come from the pack, while the
    // window size comes from the general settings.
    Args a = build(v, std::nullopt, store::pack_settings("p"));
    EXPECT_EQ(a[0], "-Xmx4096M");
    EXPECT_EQ(a[2], "-Dp=1");
    EXPECT_EQ((Args(a.end() - 4, a.end())), (Args{"--width", "1600", "--height", "900"}));
    // The values set for "p" must not show up in another pack, which still gets the default
    // memory.
    EXPECT_EQ(build(v, std::nullopt, store::pack_settings("other"))[0], "-Xmx6144M");
    // The store outlives a single test, so it is reset again to keep these settings away from
    // later tests.
    store::reset_for_tests();
}

} // namespace
