// Other launchers' instances: the readers, the loader ids, the official profiles and the scan.
#include <sys/stat.h>

#include "porting/instances.h"
#include "porting_fixture.h"

namespace {

using namespace porttest;

// The target is made first because fs::copy creates only the last folder of a path and fails when
// its parents are missing. Once the target exists, the contents of the source are merged into it,
// and overwrite_existing replaces a file already there instead of raising an error.
void copy_fixture_tree(const fs::path &from, const fs::path &to) {
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Adds the launchers' folders to the private HOME and data folder of PortingTest. Nothing is
// installed by default, so a test starts with no launcher present and calls install_fixtures or
// official_profiles for what it needs.
class Instances : public PortingTest {
  protected:
    // The fixture instances under this test's HOME and data folder.
    void install_fixtures() {
        copy_fixture_tree(fixtures() / "instances" / "home", env.home());
        copy_fixture_tree(fixtures() / "instances" / "data", env.data_home());
    }
    fs::path modrinth_root() const { return env.data_home() / "ModrinthApp" / "profiles"; }
    fs::path official() const { return env.home() / ".minecraft"; }
    // Writes the whole file, so a second call replaces the profiles of the first. It makes
    // .minecraft but no mods folder in it; a test whose profile relies on the shared folder must
    // add the mods itself.
    void official_profiles(const Json &profiles) {
        fs::create_directories(official());
        testkit::write_all(official() / "launcher_profiles.json",
                           Json{{"profiles", profiles}}.dump());
    }
};

// Pins which part of an id becomes the loader version. In "1.20.1-forge-47.2.0" it is what follows
// "forge-"; in "forge-1.20.1-47.2.0" the Minecraft version after the loader is dropped first; in
// "fabric-loader-0.15.7-1.20.1" the Minecraft version comes last and is cut off there. An id with
// no loader, or with a loader name not followed by a version, gives nullopt and not a vanilla
// loader.
TEST(LoaderIds, ReadFromVersionAndLoaderIds) {
    struct Case {
        const char *text;
        std::optional<Json> want;
    };
    auto loader = [](const char *type, const char *version) {
        return Json{{"type", type}, {"version", version}};
    };
    const Case cases[] = {
        {"1.20.1-forge-47.2.0", loader("forge", "47.2.0")},
        {"forge-1.20.1-47.2.0", loader("forge", "47.2.0")},
        {"neoforge-20.4.80", loader("neoforge", "20.4.80")},
        {"fabric-loader-0.15.7-1.20.1", loader("fabric", "0.15.7")},
        {"1.20.1", std::nullopt},
        // "neo" before "forge-" is NeoForge, never Forge.
        {"neoforge-1.20.1-47.1.9", loader("neoforge", "47.1.9")},
        {"1.12.2-forge1.12.2-14.23.4.2759", std::nullopt},
        {"Quilt-Loader-0.26.0", loader("quilt", "0.26.0")},
        {"fabric", std::nullopt},
        // The leading Minecraft version goes only when a "." stands before its "-".
        {"forge-1-2.0", loader("forge", "1-2.0")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(porting::parse_loader_id(c.text), c.want) << c.text;
}

// The label chooses the reader and the folder is what it reads, so the same folder can be an
// instance under one label and nullopt under another. Whole entries are compared, which also
// catches a field too many.
TEST_F(Instances, ReadersTurnEachLaunchersFolderIntoOneInstance) {
    install_fixtures();
    const fs::path home = env.home(), data = env.data_home();
    struct Case {
        const char *label;
        fs::path folder;
        std::optional<Json> want;
    };
    // The game folder is passed apart from the instance folder because the two can differ: the
    // Prism instance "Fabric 1.16.1" keeps its game in .minecraft, while "Beta" is its own game
    // folder. A vanilla entry still has a loader object, with an empty version.
    auto entry = [](const char *name, const char *mc, const char *type, const char *version,
                    const fs::path &dir) {
        return Json{{"name", name},
                    {"minecraft", mc},
                    {"loader", {{"type", type}, {"version", version}}},
                    {"gameDir", dir.string()}};
    };
    const fs::path mx = home / ".minecraftx" / "instances" / "Fabric Pack";
    // The folder name differs from the name expected below, which shows that the CurseForge name
    // is taken from the metadata and not from the folder.
    const fs::path cf = home / "curseforge" / "minecraft" / "Instances" / "Nothing Pack";
    const fs::path prism = data / "PrismLauncher" / "instances" / "Fabric 1.16.1";
    const fs::path beta = data / "PrismLauncher" / "instances" / "Beta";
    const fs::path survival = modrinth_root() / "Survival";
    const fs::path capital = modrinth_root() / "Capital Loader";
    const fs::path at = data / "atlauncher" / "instances" / "Fabric Capital";
    const Case cases[] = {
        // forge false and an empty neoForged are passed over for the fabric loader.
        {".minecraftx", mx, entry("Fabric Pack", "1.20.1", "fabric", "0.15.7", mx)},
        {"CurseForge", cf,
         entry("QualityOfPain-NothingSeries", "1.20.1", "neoforge", "47.1.9", cf)},
        // The game files lie in .minecraft; the name comes from instance.cfg.
        {"Prism Launcher", prism,
         entry("1.18 with Fabric", "1.16.1", "fabric", "0.9.0+build.204", prism / ".minecraft")},
        // No instance.cfg: the folder's name. Unknown components leave it vanilla.
        {"Prism Launcher", beta, entry("Beta", "b1.7.3", "vanilla", "", beta)},
        {"Prism Launcher", data / "multimc" / "instances" / "No Minecraft", std::nullopt},
        {"Modrinth App", survival, entry("Survival Plus", "1.20.1", "quilt", "0.26.0", survival)},
        // The Modrinth App writes its loaders in lower case: "Fabric" is no loader it knows.
        {"Modrinth App", capital, entry("Capital Loader", "1.19.2", "vanilla", "", capital)},
        {"ATLauncher", at, entry("Fabric Capital", "1.20.1", "fabric", "0.15.7", at)},
        // A folder of another launcher is not read as this one's.
        {"ATLauncher", cf, std::nullopt},
        {"Unknown", mx, std::nullopt},
    };
    // Both label and folder are printed on failure, since several cases share a label.
    for (const auto &c : cases)
        EXPECT_EQ(porting::read_instance(c.label, c.folder), c.want) << c.label << " " << c.folder;
}

// A bad value is emptied on its own and the instance is kept. With minecraft "../../evil" and
// fabricLoader "0.15.7" the entry has an empty Minecraft version but still the loader version
// 0.15.7. Slashes, a bare ".." and a colon are refused, while the spaces of "1.14 Pre-Release 1"
// are allowed, because real version names contain them.
TEST_F(Instances, ForeignValuesThatCouldLeaveAFolderAreDropped) {
    const fs::path dir = env.root() / "odd";
    fs::create_directories(dir);
    struct Case {
        Json runtime;
        std::string minecraft, version;
    };
    const Case cases[] = {
        {{{"minecraft", "../../evil"}, {"fabricLoader", "0.15.7"}}, "", "0.15.7"},
        {{{"minecraft", "1.20.1"}, {"fabricLoader", "a/b"}}, "1.20.1", ""},
        {{{"minecraft", "1.14 Pre-Release 1"}}, "1.14 Pre-Release 1", ""},
        {{{"minecraft", ".."}, {"forge", "47:1"}}, "", ""},
    };
    for (const auto &c : cases) {
        // Each case overwrites the same instance.json, so the reader has to read the file afresh
        // on each call.
        testkit::write_all(dir / "instance.json", Json{{"runtime", c.runtime}}.dump());
        auto got = porting::read_instance(".minecraftx", dir);
        // Stops the test before the optional is dereferenced, as an empty one here would be
        // undefined behaviour.
        ASSERT_TRUE(got) << c.runtime;
        EXPECT_EQ((*got)["minecraft"], c.minecraft) << c.runtime;
        // This holds for the case without a loader too: the entry must carry an empty version
        // text, since an absent key would read as null and not equal "".
        EXPECT_EQ((*got)["loader"]["version"], c.version) << c.runtime;
    }
}

TEST_F(Instances, OversizedOrSpecialMetadataIsNoInstance) {
    const fs::path big = env.root() / "big", fifo = env.root() / "fifo";
    fs::create_directories(big);
    fs::create_directories(fifo);
    std::string padded = R"({"id":"1.20.1","pad":")";
    // The padding alone is as long as the limit, and the 22 characters before it and the 2 after
    // it put the file 24 bytes over. The text stays valid JSON, so it is the size and not a parse
    // error that is being tested.
    padded.append(porting::kMaxMetadataBytes, 'x');
    testkit::write_all(big / "instance.json", padded + "\"}");
    // A FIFO would block a plain open for ever.
    ASSERT_EQ(::mkfifo((fifo / "instance.json").c_str(), 0600), 0);
    EXPECT_EQ(porting::read_instance("ATLauncher", big), std::nullopt);
    // A reader that opened the FIFO without checking its type would hang here, so a regression
    // shows as a test that does not end and not as a failed comparison.
    EXPECT_EQ(porting::read_instance("ATLauncher", fifo), std::nullopt);
}

TEST_F(Instances, ScanWithNothingThereIsEmpty) {
    // The result must be an empty array, which is not equal to null.
    EXPECT_EQ(porting::scan_launchers(), Json::array());
}

// Covers the order of the launchers, the order within one launcher and the exact JSON text. Within
// a launcher the folder name decides, not the name shown: "Beta" comes before "1.18 with Fabric"
// because the latter's folder is "Fabric 1.16.1".
TEST_F(Instances, ScanListsEveryRouteInOrderWithItsExactShape) {
    install_fixtures();
    // A Modrinth profile without a version is guessed from its (missing) mods; a plain folder
    // in another root without metadata is not listed.
    fs::create_directories(modrinth_root() / "Bare 1.19.2");
    fs::create_directories(env.data_home() / "atlauncher" / "instances" / "junk");
    // A plain file among the instance folders must be passed over as well.
    testkit::write_all(env.data_home() / "atlauncher" / "instances" / "file.txt", "x");
    fs::create_directories(official() / "mods");
    // Of these two files only a.JAR counts as a mod, which gives the "mods":1 of the official
    // entry. It is also what gets that profile listed, as it has no gameDir and so stands for the
    // shared .minecraft folder.
    testkit::write_all(official() / "mods" / "a.JAR", "");
    testkit::write_all(official() / "mods" / "b.jar.disabled", "");
    // An empty name falls back to the version id, which is why the id appears as the name in the
    // expected list.
    official_profiles({{"p1", {{"name", ""}, {"lastVersionId", "fabric-loader-0.15.7-1.20.1"}}}});

    const Json scan = porting::scan_launchers();
    std::vector<std::string> order;
    for (const auto &e : scan)
        order.push_back(e["launcher"].get<std::string>() + ":" + e["name"].get<std::string>());
    EXPECT_EQ(order, (std::vector<std::string>{
                         ".minecraftx:Fabric Pack", "CurseForge:QualityOfPain-NothingSeries",
                         "Prism Launcher:Beta", "Prism Launcher:1.18 with Fabric",
                         "Modrinth App:Bare 1.19.2", "Modrinth App:Capital Loader",
                         "Modrinth App:Survival Plus", "ATLauncher:Fabric Capital",
                         "Официальный лаунчер:fabric-loader-0.15.7-1.20.1"}));
    ASSERT_EQ(scan.size(), order.size());
    const std::string bare = (modrinth_root() / "Bare 1.19.2").string();
    // The text of dump() is compared, so the order of the keys counts along with their values. The
    // folder is empty, so its name is the only place 1.19.2 can come from, and "guessed" marks the
    // entry as such. The path is put into the literal unescaped, which works as long as the
    // temporary path has no quote or backslash.
    EXPECT_EQ(scan[4].dump(),
              R"({"minecraft":"1.19.2","loader":{"type":"vanilla","version":""},"guessed":true,)"
              R"("name":"Bare 1.19.2","gameDir":")" +
                  bare + R"(","launcher":"Modrinth App","mods":0,"ported":false})");
    const std::string at =
        (env.data_home() / "atlauncher" / "instances" / "Fabric Capital").string();
    // An entry read from metadata has no "guessed" key at all, not a false one.
    EXPECT_EQ(scan[7].dump(),
              R"({"name":"Fabric Capital","minecraft":"1.20.1","loader":{"type":"fabric",)"
              R"("version":"0.15.7"},"gameDir":")" +
                  at + R"(","launcher":"ATLauncher","mods":0,"ported":false})");
    EXPECT_EQ(scan[8].dump(),
              R"({"launcher":"Официальный лаунчер","name":"fabric-loader-0.15.7-1.20.1",)"
              R"("minecraft":"1.20.1","loader":{"type":"fabric","version":"0.15.7"},"gameDir":")" +
                  official().string() + R"(","mods":1,"ported":false})");
}

// An instance moved to another disk and linked back is offered when its link stays within the
// bound an import copies by; a link that leads out of it is no instance.
TEST_F(Instances, LinkedInstanceFoldersAreOfferedWithinTheBound) {
    const fs::path root = env.data_home() / "atlauncher" / "instances";
    // All four instances get the same valid metadata, so one that is not listed was turned down
    // for where its link leads and not for its content.
    auto instance = [](const fs::path &dir, const char *name) {
        fs::create_directories(dir);
        testkit::write_all(dir / "instance.json",
                           Json{{"id", "1.20.1"}, {"launcher", {{"name", name}}}}.dump());
    };
    instance(env.home() / "Games" / "moved", "Moved");
    // This target is under HOME but inside a hidden folder, and that is enough to put it out of
    // bounds.
    instance(env.home() / ".hidden" / "inst", "Hidden");
    instance(env.root() / "elsewhere", "Elsewhere");
    instance(root / "Real", "Real");
    fs::create_directory_symlink(env.home() / "Games" / "moved", root / "Moved");
    fs::create_directory_symlink(env.home() / ".hidden" / "inst", root / "Hidden");
    fs::create_directory_symlink(env.root() / "elsewhere", root / "Elsewhere");
    // Points back at the folder being scanned, which has no instance.json of its own. The scan
    // must neither list it nor walk round in circles through it.
    fs::create_directory_symlink(root, root / "Loop");
    std::vector<std::string> names;
    for (const auto &e : porting::scan_launchers()) {
        names.push_back(e["name"].get<std::string>());
        if (e["name"] == "Moved") {
            // The entry keeps the path through the link, not the target in Games.
            EXPECT_EQ(e["gameDir"], (root / "Moved").string());
        }
    }
    // Also proves that the check in the loop ran, since it is skipped silently when no entry is
    // called "Moved".
    EXPECT_EQ(names, (std::vector<std::string>{"Moved", "Real"}));
}

// Only "b" and "f" are importable. "d" shares their existing folder but its "latest-release" names
// no version, "c" points at a folder that is gone, and "e" has a relative gameDir.
TEST_F(Instances, OfficialProfiles) {
    fs::create_directories(official());
    // The folder stays empty: a profile with its own gameDir is listed without mods, unlike one
    // that uses the shared folder. "b" and "f" both name it and both are listed, so entries are
    // not merged by folder.
    const fs::path own = env.root() / "own";
    fs::create_directories(own);
    official_profiles({
        // No gameDir and no mods in the shared folder: nothing to import.
        {"a", {{"name", "Default"}, {"lastVersionId", "1.20.1"}}},
        {"b", {{"name", "Own"}, {"gameDir", own.string()}, {"lastVersionId", "1.19.4"}}},
        {"c",
         {{"name", "Gone"},
          {"gameDir", (env.root() / "gone").string()},
          {"lastVersionId", "1.20.1"}}},
        {"d", {{"name", "Latest"}, {"gameDir", own.string()}, {"lastVersionId", "latest-release"}}},
        {"e", {{"name", "Relative"}, {"gameDir", "relative/dir"}, {"lastVersionId", "1.20.1"}}},
        {"f", {{"gameDir", own.string()}, {"lastVersionId", "1.12.2-forge-14.23.5.2859"}}},
    });
    const Json scan = porting::scan_launchers();
    // Stops before the indexing below, because reading past the end of a const array is not
    // checked.
    ASSERT_EQ(scan.size(), 2u) << scan.dump();
    EXPECT_EQ(scan[0]["name"], "Own");
    EXPECT_EQ(scan[0]["minecraft"], "1.19.4");
    EXPECT_EQ(scan[0]["loader"], porting::vanilla_loader());
    // A profile without a name key gets its version id as the name, just like one with an empty
    // name. It follows "Own", so the entries are not sorted by the name shown.
    EXPECT_EQ(scan[1]["name"], "1.12.2-forge-14.23.5.2859");
    EXPECT_EQ(scan[1]["loader"], (Json{{"type", "forge"}, {"version", "14.23.5.2859"}}));

    // The real files: the old one has no gameDir and nothing in mods.
    testkit::write_all(official() / "launcher_profiles.json",
                       fixture_text("launcher_profiles_legacy_forge-1.12.2.json"));
    EXPECT_EQ(porting::scan_launchers(), Json::array());
    testkit::write_all(official() / "launcher_profiles.json",
                       fixture_text("launcher_profiles_v3.json"));
    // Its one profile names /home/charlie/.minecraft, which is not on this machine.
    EXPECT_EQ(porting::scan_launchers(), Json::array());
}

TEST_F(Instances, PortedMarksTheResolvedFolderExactly) {
    install_fixtures();
    const fs::path at = env.data_home() / "atlauncher" / "instances" / "Fabric Capital";
    const fs::path link = env.root() / "link-to-at";
    fs::create_directory_symlink(at, link);
    // Stores a single pack with the given portedFrom text, scans again and returns the "ported"
    // flag of the ATLauncher entry. The list of packs is replaced on each call, so an earlier call
    // cannot affect a later one.
    auto mark = [&](const std::string &from) {
        {
            // The inner block ends the guard's life, so the store is not kept locked while the
            // scan works out the flags.
            auto guard = store::lock();
            guard.doc()["customPacks"] = Json::array({{{"id", "my-1"}, {"portedFrom", from}}});
            store::save(guard);
        }
        for (const auto &e : porting::scan_launchers())
            if (e["launcher"] == "ATLauncher")
                return e["ported"].get<bool>();
        // Without this failure a scan that lost the entry would return false and satisfy the two
        // EXPECT_FALSE checks below.
        ADD_FAILURE() << "no ATLauncher entry";
        return false;
    };
    // Uses the canonical path and not "at" itself, since the temporary folder may be reached
    // through a link of its own.
    EXPECT_TRUE(mark(fs::canonical(at).string()));
    // The stored text is compared as written: a path through a link is another text.
    EXPECT_FALSE(mark(link.string()));
    // Linux file names keep their case: another spelling is another folder.
    std::string upper = fs::canonical(at).string();
    // Changes only the last letter, so "Fabric Capital" becomes "Fabric CapitaL".
    upper.back() = 'L';
    EXPECT_FALSE(mark(upper));
}

// A jar linked in by the player is one the game loads; one that leads nowhere is not.
TEST(ModJars, OnlyRegularJarFilesInAnyCaseSortedByName) {
    testkit::TempEnv env;
    const fs::path mods = env.root() / "g" / "mods";
    // Makes mods and, inside it, a directory whose name ends in .jar, which must not be listed as
    // a mod.
    fs::create_directories(mods / "folder.jar");
    for (const char *n : {"b.jar", "A.JAR", "c.Jar", "d.jar.disabled", "e.zip"})
        testkit::write_all(mods / n, "x");
    // The link is listed under its own name next to b.jar, so two names for one file count as two
    // jars.
    fs::create_symlink(mods / "b.jar", mods / "link.jar");
    fs::create_symlink(mods / "gone.jar", mods / "dangling.jar");
    // This link resolves, but to a device and not to a regular file, so checking only that the
    // target exists would let it through.
    fs::create_symlink("/dev/null", mods / "null.jar");
    ASSERT_EQ(::mkfifo((mods / "pipe.jar").c_str(), 0600), 0);
    std::vector<std::string> names;
    for (const auto &p : porting::list_mod_jars(env.root() / "g"))
        names.push_back(p.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"A.JAR", "b.jar", "c.Jar", "link.jar"}));
    // A game folder that does not exist gives an empty list and must not throw.
    EXPECT_TRUE(porting::list_mod_jars(env.root() / "missing").empty());
}

} // namespace
