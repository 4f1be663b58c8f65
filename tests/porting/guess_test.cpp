// Guessing the Minecraft version and loader of a game folder from its mods.
#include "porting/guess.h"
#include "porting_fixture.h"

namespace {

using namespace porttest;

// Pins how the scan judges a candidate. A lone 1, 0.5.0 and 11.2 are refused while 20.4.80 passes,
// so the function also accepts numbers that are not Minecraft releases.
TEST(VersionNumbers, FirstMinecraftLikeNumber) {
    // Each pair is the input and the expected result. A refused number does not end the scan: in
    // "0.15.7-1.20.1" the first number is passed over and 1.20.1 is returned. With two acceptable
    // numbers, as in "[1.20.1,1.21)", the earlier one wins.
    const std::pair<const char *, std::optional<std::string>> cases[] = {
        {">=1.20.1", "1.20.1"},
        {"0.15.7-1.20.1", "1.20.1"},
        {"1.7.10", "1.7.10"},
        {"1", std::nullopt},
        {"0.5.0", std::nullopt},
        {"20.4.80", "20.4.80"},
        {"[1.20.1,1.21)", "1.20.1"},
        {"\">=1.20 <1.20.2-\"", "1.20"},
        {"1.2.3.4 then 1.19", "1.19"}, // three dots are no game version
        {"v1.20.", "1.20"},
        {"11.2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[text, want] : cases)
        EXPECT_EQ(porting::first_version_number(text), want) << text;
}

// The range comes back as written, brackets and inner space included. Taking one version out of it
// is a separate step, covered by the number test above.
TEST(ModsToml, MinecraftDependencyRange) {
    EXPECT_EQ(porting::mods_toml_minecraft_range(
                  fixture_text("forge_mods.toml_jei-1.20.1-15.12.3.54.toml")),
              "[1.20.1, 1.20.2)");
    // This one names only its NeoForge dependency.
    EXPECT_EQ(porting::mods_toml_minecraft_range(
                  fixture_text("neoforge.mods.toml_appleskin-mc1.21-3.0.7.toml")),
              std::nullopt);
    // A range counts only when it belongs to the minecraft modId: the forge range, a missing range
    // and an unclosed quote all give nothing. With two versionRange lines after the modId, the
    // first is taken.
    const std::pair<const char *, std::optional<std::string>> cases[] = {
        {"modId=\"forge\"\nversionRange=\"[47,)\"", std::nullopt},
        {"modId=\"minecraft\"\nmandatory=true", std::nullopt},
        {"modId=\"minecraft\"\nversionRange=\"[1.19", std::nullopt},
        {"modId=\"minecraft\"\nversionRange=\"[1.19.2]\"\nversionRange=\"x\"", "[1.19.2]"},
    };
    for (const auto &[text, want] : cases)
        EXPECT_EQ(porting::mods_toml_minecraft_range(text), want) << text;
}

// Each test builds jars below inst/mods in its private root and then runs the guess on inst. The
// guess reads the disk at each call, so a test may change the folder between calls.
class Guess : public PortingTest {
  protected:
    fs::path folder() const { return env.root() / "inst"; }
    void jar(const std::string &name, const std::vector<testkit::ZipMember> &members) {
        make_jar(folder() / "mods" / name, members);
    }
    Json guess() const { return porting::guess_from_mods(folder()); }
};

// The name of the metadata member decides the loader, and its content only adds the Minecraft
// version. That is why broken JSON in fabric.mod.json still gives fabric, with an empty version.
TEST_F(Guess, EachLoadersMetadataCounts) {
    // An empty minecraft string means that the loader was recognised, or fell back to vanilla, but
    // no game version was found.
    struct Case {
        std::vector<testkit::ZipMember> members;
        std::string loader, minecraft;
    };
    // The first jar holds both toml files with different ranges, so the result shows which one is
    // used: 1.21 comes from neoforge.mods.toml, 1.16 would come from mods.toml. When the Minecraft
    // dependency is an array, its first entry counts.
    const Case cases[] = {
        {{{"META-INF/neoforge.mods.toml", neoforge_toml("[1.21,)")},
          {"META-INF/mods.toml", neoforge_toml("[1.16,)")}},
         "neoforge",
         "1.21"},
        {{{"META-INF/mods.toml", fixture_text("forge_mods.toml_jei-1.20.1-15.12.3.54.toml")}},
         "forge",
         "1.20.1"},
        {{{"fabric.mod.json", fixture_text("fabric.mod.json_fabric-api-0.83.1+1.20.1.json")}},
         "fabric",
         "1.20"},
        {{{"fabric.mod.json", R"({"depends":{"minecraft":["1.19.2","1.19.3"]}})"}},
         "fabric",
         "1.19.2"},
        {{{"fabric.mod.json", "{not json"}}, "fabric", ""},
        {{{"quilt.mod.json", fixture_text("quilt.mod.json_geophilic-3.4.json")}}, "quilt", ""},
        {{{"mcmod.info", fixture_text("mcmod.info_tconstruct-1.12.2-2.10.1.87.json")}},
         "forge",
         "1.12.2"},
        // An empty member counts as missing: the next one decides.
        {{{"fabric.mod.json", ""}, {"quilt.mod.json", "{}"}}, "quilt", ""},
        {{{"fabric.mod.json", ""}}, "vanilla", ""},
        {{{"readme.txt", "hello"}}, "vanilla", ""},
    };
    for (const auto &c : cases) {
        // Clears the previous case, so that only this case's jar has a say.
        fs::remove_all(folder());
        jar("one.jar", c.members);
        const Json g = guess();
        // The loader's own version stays empty in a guess, even where the metadata gives a range
        // for the loader.
        EXPECT_EQ(g["loader"], (Json{{"type", c.loader}, {"version", ""}})) << c.members[0].name;
        EXPECT_EQ(g["minecraft"], c.minecraft) << c.members[0].name;
        EXPECT_EQ(g["guessed"], true);
    }
}

// Here f.jar sorts before the n jars, so taking the first jar's answer would give fabric. Three
// votes against one give neoforge and 1.21.1.
TEST_F(Guess, MajorityWinsAndOnlyTheFirstFortyJarsByNameCount) {
    for (int i = 0; i < 3; ++i)
        jar("n" + std::to_string(i) + ".jar",
            {{"META-INF/neoforge.mods.toml", neoforge_toml("[1.21.1,)")}});
    jar("f.jar", {{"fabric.mod.json", R"({"depends":{"minecraft":"1.20.1"}})"}});
    EXPECT_EQ(guess(), (Json{{"minecraft", "1.21.1"},
                             {"loader", {{"type", "neoforge"}, {"version", ""}}},
                             {"guessed", true}}));
    // Forty Fabric jars that sort first outweigh any number after them.
    fs::remove_all(folder());
    // The padding keeps the names at one length, a00 to a39, so that text order equals number
    // order.
    for (int i = 0; i < 40; ++i)
        jar("a" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".jar",
            {{"fabric.mod.json", R"({"depends":{"minecraft":"1.20.1"}})"}});
    for (int i = 0; i < 3; ++i)
        jar("z" + std::to_string(i) + ".jar", {{"quilt.mod.json", "{}"}});
    EXPECT_EQ(guess()["loader"]["type"], "fabric");
    EXPECT_EQ(guess()["minecraft"], "1.20.1");
}

// Falls back to a version in the folder's own name when there are no mods to read. The loader is
// then vanilla, and the result is still marked as guessed.
TEST_F(Guess, WithoutModsTheFolderNameMayStillTell) {
    fs::create_directories(env.root() / "Pack 1.18.2");
    EXPECT_EQ(porting::guess_from_mods(env.root() / "Pack 1.18.2"),
              (Json{{"minecraft", "1.18.2"},
                    {"loader", {{"type", "vanilla"}, {"version", ""}}},
                    {"guessed", true}}));
    // An empty mods folder and a name without a number leave the version empty.
    fs::create_directories(env.root() / "plain" / "mods");
    EXPECT_EQ(porting::guess_from_mods(env.root() / "plain")["minecraft"], "");
    // The name counts only for a folder that exists: this path holds 1.20.1 but was never created.
    EXPECT_EQ(porting::guess_from_mods(env.root() / "missing 1.20.1")["minecraft"], "");
}

} // namespace
