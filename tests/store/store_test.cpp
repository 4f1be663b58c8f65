// store.cpp: load, save, effective settings, pack settings and folders.
#include "store/store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/temp_env.h"

namespace {

using store::Json;
using testkit::read_all;
using testkit::TempEnv;
using testkit::write_all;
namespace fs = std::filesystem;

// Gives the keys in iteration order, so a test can check the order of a document and not only its
// content.
std::vector<std::string> keys_of(const Json &obj) {
    std::vector<std::string> out;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        out.push_back(it.key());
    return out;
}

// The error_code overload turns a missing folder into an empty list instead of an exception.
// Searching with rfind at position 0 tests for the start of the name, so the part after the dash
// may be anything.
std::vector<fs::path> broken_copies(const fs::path &dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto &e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind("launcher.json.broken-", 0) == 0)
            out.push_back(e.path());
    return out;
}

// Has to run before the first store call of a test, or be followed by reset_for_tests(), because
// the store reads the file once and then works from memory.
void write_store_file(const TempEnv &env, const std::string &text) {
    write_all(env.data_dir() / "launcher.json", text);
}

// The order matters: settings() must list its members in this sequence, and keys missing from the
// defaults come after them.
const std::vector<std::string> kDefaultKeys = {
    "manifestUrl",   "channel",          "backupWorlds", "gameDir", "javaPath",
    "memoryMb",      "jvmArgs",          "width",        "height",  "fullscreen",
    "closeOnLaunch", "curseforgeApiKey", "lastPack"};

TEST(StoreSettings, MissingFileGivesTheThirteenDefaultsInOrder) {
    TempEnv env;
    Json s = store::settings();
    EXPECT_EQ(keys_of(s), kDefaultKeys);
    // gameDir is worked out from the data folder, so its expected value is built from the test's
    // environment; the other values are fixed.
    Json expected = {
        {"manifestUrl", "https://zelto.su/packs/modpacks.json"},
        {"channel", "stable"},
        {"backupWorlds", true},
        {"gameDir", (env.data_dir() / "instances").string()},
        {"javaPath", ""},
        {"memoryMb", 6144},
        {"jvmArgs", ""},
        {"width", 1280},
        {"height", 720},
        {"fullscreen", false},
        {"closeOnLaunch", true},
        {"curseforgeApiKey", ""},
        {"lastPack", nullptr},
    };
    EXPECT_EQ(s, expected);
    // Reading never writes: no folder, no file.
    EXPECT_FALSE(fs::exists(env.data_dir()));
}

TEST(StoreSettings, DataFolderAndFilePaths) {
    TempEnv env;
    // The folder name contains a space, which must survive in the path as it is.
    EXPECT_EQ(store::data_dir(), env.data_home() / "Zelto Launcher");
    EXPECT_EQ(store::file_path(), env.data_home() / "Zelto Launcher" / "launcher.json");
    // The variable is looked up on each call: the same process now gets the fallback below the
    // home folder.
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(store::data_dir(), env.home() / ".local/share/Zelto Launcher");
}

TEST(StoreSettings, ManifestAddressConstants) {
    EXPECT_EQ(store::default_manifest_url(), "https://zelto.su/packs/modpacks.json");
    // A check that does not rest on the literal above: 8 for the scheme, 8 for the host, 6 for
    // "/packs" and 14 for the file name make 36.
    EXPECT_EQ(store::default_manifest_url().size(), 36u);
    EXPECT_EQ(store::former_manifest_url(), "https://zelto-launcher.com/modpacks.json");
    EXPECT_EQ(store::former_manifest_url().size(), 40u);
}

TEST(StoreSettings, OverlayReplacesInPlaceAppendsUnknownAndKeepsNull) {
    TempEnv env;
    // The stored order differs from the default order on purpose, and two of the keys are unknown
    // to the defaults.
    write_store_file(env, R"({"settings": {"zzz": 1, "width": 1000, "javaPath": null,
        "lastPack": "p1", "theme": "dark"}})");
    Json s = store::settings();
    // Known keys keep their default place, whatever their place in the file; the unknown ones
    // follow in file order, so zzz comes before theme.
    std::vector<std::string> keys = kDefaultKeys;
    keys.push_back("zzz");
    keys.push_back("theme");
    EXPECT_EQ(keys_of(s), keys);
    EXPECT_EQ(s["width"], 1000);
    // A stored null is a value of its own and hides the default "".
    EXPECT_TRUE(s["javaPath"].is_null());
    EXPECT_EQ(s["lastPack"], "p1");
    EXPECT_EQ(s["zzz"], 1);
    EXPECT_EQ(s["theme"], "dark");
    EXPECT_EQ(s["height"], 720);
}

// Anything but a non-empty absolute path would make pack folders relative to the working folder.
TEST(StoreSettings, GameDirThatIsNoAbsolutePathKeepsTheDefault) {
    // stored is raw JSON text that is pasted into the document, so text values bring their own
    // quotes.
    struct Row {
        const char *stored;
        bool is_default;
    };
    const Row rows[] = {{R"("")", true},        {"null", true}, {"123", true},
                        {"[]", true},           {"{}", true},   {R"("relative")", true},
                        {R"("./games")", true}, {"true", true}, {R"("/games/mc")", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.stored);
        TempEnv env;
        // The document of the previous row is still in memory; without the reset this row's file
        // would not be read.
        store::reset_for_tests();
        write_store_file(env, std::string(R"({"settings": {"gameDir": )") + row.stored + "}}");
        Json s = store::settings();
        EXPECT_EQ(keys_of(s), kDefaultKeys);
        const fs::path def = env.data_dir() / "instances";
        // The setting, game_dir() and instance_dir() must agree on the fallback, or packs would
        // land outside the folder that the settings show.
        if (row.is_default) {
            EXPECT_EQ(s["gameDir"], def.string());
            EXPECT_EQ(store::game_dir(), def);
            EXPECT_EQ(store::instance_dir("p"), def / "p");
        } else {
            EXPECT_EQ(s["gameDir"], "/games/mc");
            EXPECT_EQ(store::game_dir(), fs::path("/games/mc"));
        }
    }
}

TEST(StoreSettings, SetSettingsStoresEveryPatchMember) {
    TempEnv env;
    // The answer is the effective settings after the patch, unknown members included.
    Json s = store::set_settings({{"width", 1600}, {"minimizeToTray", true}, {"lastPack", "x"}});
    EXPECT_EQ(s["width"], 1600);
    EXPECT_EQ(s["minimizeToTray"], true);
    EXPECT_EQ(s["lastPack"], "x");
    // A null is stored and does not erase the member, and the type of a value is not checked:
    // width becomes a text.
    s = store::set_settings({{"lastPack", nullptr}, {"width", "wide"}});
    EXPECT_TRUE(s["lastPack"].is_null());
    EXPECT_EQ(s["width"], "wide");
    // The stored document holds only what was patched, without the defaults. A replaced member
    // keeps its place, so width is still first.
    auto g = store::lock();
    EXPECT_EQ(g->at("settings"),
              Json({{"width", "wide"}, {"minimizeToTray", true}, {"lastPack", nullptr}}));
}

TEST(StoreSave, ExactBytesPrettyTwoSpacesNoTrailingNewline) {
    TempEnv env;
    // The nested array and the empty object cover both forms of the layout: members on lines of
    // their own, and {} on one line.
    store::set_settings({{"width", 1}, {"list", Json::array({1, "a"})}, {"obj", Json::object()}});
    const std::string expected = "{\n"
                                 "  \"settings\": {\n"
                                 "    \"width\": 1,\n"
                                 "    \"list\": [\n"
                                 "      1,\n"
                                 "      \"a\"\n"
                                 "    ],\n"
                                 "    \"obj\": {}\n"
                                 "  },\n"
                                 "  \"accounts\": [],\n"
                                 "  \"selectedAccount\": null,\n"
                                 "  \"installed\": {}\n"
                                 "}";
    EXPECT_EQ(read_all(env.data_dir() / "launcher.json"), expected);
    // A save writes beside the file first, and nothing of that may remain after a success.
    EXPECT_FALSE(fs::exists(env.data_dir() / "launcher.json.tmp"));
    // The data folder is created private.
    EXPECT_EQ(fs::status(env.data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(StoreSave, KeepsKeyOrderAndUnknownKeysOfTheFile) {
    TempEnv env;
    // Neither the top level nor installed is in alphabetical order, so a store that sorts its keys
    // would fail.
    write_store_file(env, R"({"zeta": 1, "installed": {"b": 1, "a": 2}, "alpha": [true]})");
    {
        // save() takes the guard itself, so it can only be called by a holder of the lock. Nothing
        // is changed here, which makes the file show what loading alone added.
        auto g = store::lock();
        store::save(g);
    }
    // The keys of the file come first in their old order, then the three missing ones; installed
    // was present and is not moved.
    EXPECT_EQ(read_all(env.data_dir() / "launcher.json"),
              "{\n  \"zeta\": 1,\n  \"installed\": {\n    \"b\": 1,\n    \"a\": 2\n  },\n"
              "  \"alpha\": [\n    true\n  ],\n  \"settings\": {},\n  \"accounts\": [],\n"
              "  \"selectedAccount\": null\n}");
}

TEST(StoreLoad, GuaranteedKeysAddedPresentValuesUntouched) {
    TempEnv env;
    write_store_file(env, R"({"accounts": {"odd": 1}, "selectedAccount": "ms:1"})");
    auto g = store::lock();
    // Only the missing settings and installed are appended, behind the two keys of the file.
    EXPECT_EQ(keys_of(*g),
              (std::vector<std::string>{"accounts", "selectedAccount", "settings", "installed"}));
    // A present key is kept even with an unexpected type: accounts would be an array by default,
    // yet the object stays.
    EXPECT_EQ(g->at("accounts"), Json({{"odd", 1}}));
    EXPECT_EQ(g->at("selectedAccount"), "ms:1");
    EXPECT_EQ(g->at("settings"), Json::object());
    EXPECT_EQ(g->at("installed"), Json::object());
}

TEST(StoreLoad, LoadAnswersTheFileWithoutChangingTheStore) {
    TempEnv env;
    write_store_file(env, R"({"settings": {"width": 3}})");
    // The returned document already has the guaranteed keys, though the file holds only settings.
    Json doc = store::load();
    EXPECT_EQ(doc["settings"]["width"], 3);
    EXPECT_TRUE(doc.contains("installed"));
}

TEST(StoreLoad, FormerManifestAddressMigratedBeforeAnySaveAndWrittenAtTheNext) {
    TempEnv env;
    const std::string original =
        R"({"settings": {"manifestUrl": "https://zelto-launcher.com/modpacks.json"}})";
    // The compact text also serves as a marker: a save would reformat it, so equality below proves
    // that nothing was written.
    write_store_file(env, original);
    // The replacement happens in memory while loading, so readers see the new address at once.
    EXPECT_EQ(store::settings()["manifestUrl"], "https://zelto.su/packs/modpacks.json");
    // Not saved by the load.
    EXPECT_EQ(read_all(env.data_dir() / "launcher.json"), original);
    // The patch does not touch manifestUrl; the migrated address reaches the file because a save
    // writes the whole document.
    store::set_settings({{"width", 1300}});
    Json file = Json::parse(read_all(env.data_dir() / "launcher.json"));
    EXPECT_EQ(file["settings"]["manifestUrl"], "https://zelto.su/packs/modpacks.json");
}

TEST(StoreLoad, NearVariantsOfTheFormerAddressStay) {
    // The comparison is exact: a closing slash, another scheme, other letter case, a leading
    // space, a query or another host each make it a different address that the user may have
    // chosen.
    const char *variants[] = {
        "https://zelto-launcher.com/modpacks.json/",  "http://zelto-launcher.com/modpacks.json",
        "https://ZELTO-LAUNCHER.com/modpacks.json",   " https://zelto-launcher.com/modpacks.json",
        "https://zelto-launcher.com/modpacks.json?x", "https://zelto-launcher.com/Modpacks.json",
        "https://mirror.example/modpacks.json",
    };
    for (const char *v : variants) {
        SCOPED_TRACE(v);
        TempEnv env;
        store::reset_for_tests();
        write_store_file(env, Json({{"settings", {{"manifestUrl", v}}}}).dump());
        EXPECT_EQ(store::settings()["manifestUrl"], v);
    }
}

TEST(StoreLoad, FormerAddressOfAnotherTypeOrPlaceStays) {
    TempEnv env;
    // Only manifestUrl inside settings is migrated; the same text at the root or under another key
    // is left as it is.
    write_store_file(env, R"({"manifestUrl": "https://zelto-launcher.com/modpacks.json",
        "settings": {"other": "https://zelto-launcher.com/modpacks.json"}})");
    auto g = store::lock();
    EXPECT_EQ(g->at("manifestUrl"), "https://zelto-launcher.com/modpacks.json");
    EXPECT_EQ(g->at("settings").at("other"), "https://zelto-launcher.com/modpacks.json");
}

TEST(StoreLoad, UnusableFileIsCopiedAsideOnceBeforeTheFirstSave) {
    struct Row {
        const char *name;
        std::string bytes;
    };
    // The first three rows cannot be parsed, and the others are valid JSON whose root is not an
    // object. Both kinds must be treated alike.
    const Row rows[] = {
        {"not json", "{\"settings\": {"},
        {"empty", ""},
        {"invalid utf-8", std::string("{\"settings\": {\"a\": \"\xff\xfe\"}}")},
        {"root array", "[1, 2]"},
        {"root string", "\"text\""},
        {"root null", "null"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempEnv env;
        store::reset_for_tests();
        write_store_file(env, row.bytes);
        // Reading still works and gives plain defaults, so a damaged file does not stop the
        // program.
        EXPECT_EQ(keys_of(store::settings()), kDefaultKeys);
        // The load leaves the file alone.
        EXPECT_TRUE(broken_copies(env.data_dir()).empty());
        EXPECT_EQ(read_all(env.data_dir() / "launcher.json"), row.bytes);

        // The first save is what would destroy the old bytes, so the copy has to be made by then.
        store::set_settings({{"width", 2}});
        auto copies = broken_copies(env.data_dir());
        // An assert and not an expect, because the next line reads copies[0].
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(read_all(copies[0]), row.bytes);
        Json file = Json::parse(read_all(env.data_dir() / "launcher.json"));
        // The new document starts from empty settings; nothing is salvaged from the old bytes.
        EXPECT_EQ(file["settings"], Json({{"width", 2}}));

        // Only once: later saves replace the (now good) file without another copy.
        store::set_settings({{"width", 3}});
        // Still one copy in total, the one made before the first save.
        EXPECT_EQ(broken_copies(env.data_dir()).size(), 1u);
    }
}

TEST(StoreLoad, UnreadableFileIsMovedAsideBeforeTheFirstSave) {
    TempEnv env;
    // A folder named launcher.json cannot be read (nor linked or copied as a file).
    fs::create_directories(env.data_dir() / "launcher.json");
    // The file inside makes the folder non-empty and shows later that the folder was moved whole.
    write_all(env.data_dir() / "launcher.json" / "inside", "kept");
    EXPECT_EQ(keys_of(store::settings()), kDefaultKeys);
    store::set_settings({{"width", 2}});
    auto copies = broken_copies(env.data_dir());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_all(copies[0] / "inside"), "kept");
    // A regular file can only take this name once the folder is gone from it.
    EXPECT_TRUE(fs::is_regular_file(env.data_dir() / "launcher.json"));
    EXPECT_EQ(Json::parse(read_all(env.data_dir() / "launcher.json"))["settings"]["width"], 2);
}

TEST(StoreLoad, GoodFileIsNotCopiedAside) {
    TempEnv env;
    write_store_file(env, R"({"settings": {"width": 5}})");
    // A save after a successful load replaces the file directly, since its content is carried over
    // in the document.
    store::set_settings({{"height", 6}});
    EXPECT_TRUE(broken_copies(env.data_dir()).empty());
}

TEST(StoreLoad, NonObjectSettingsReadAsEmptyAndAreReplacedByAWriter) {
    // One value for each JSON type other than object.
    const char *values[] = {"5", "[1, 2]", "\"text\"", "true", "null"};
    for (const char *v : values) {
        SCOPED_TRACE(v);
        TempEnv env;
        store::reset_for_tests();
        write_store_file(env, std::string(R"({"settings": )") + v + R"(, "keep": 1})");
        // The wrong type counts as "no settings": readers get the defaults and no exception.
        EXPECT_EQ(keys_of(store::settings()), kDefaultKeys);
        EXPECT_EQ(store::pack_settings("p")["memoryMb"], 6144);
        // A patch that is not an object writes nothing, so the odd value stays.
        store::set_settings(Json::array());
        {
            // The guard is held only inside this block, so that the next set_settings can take the
            // lock.
            auto g = store::lock();
            EXPECT_EQ(g->at("settings"), Json::parse(v));
        }
        // The first real member turns the odd value into an object that holds only this member.
        Json s = store::set_settings({{"width", 2}});
        EXPECT_EQ(s["width"], 2);
        Json file = Json::parse(read_all(env.data_dir() / "launcher.json"));
        EXPECT_EQ(file["settings"], Json({{"width", 2}}));
        // Replacing settings must not cost the other members of the document.
        EXPECT_EQ(file["keep"], 1);
    }
}

TEST(StoreLoad, NonObjectPackSettingsReadAsEmptyAndAreReplacedByAWriter) {
    const char *values[] = {"5", "[1]", "\"text\"", "null"};
    for (const char *v : values) {
        SCOPED_TRACE(v);
        TempEnv env;
        store::reset_for_tests();
        write_store_file(env, std::string(R"({"packSettings": )") + v + "}");
        EXPECT_EQ(store::pack_settings("p")["memoryMb"], 6144);
        // The reader before this line leaves the odd value alone; the writer replaces it with an
        // object and answers the overrides of this pack only.
        EXPECT_EQ(store::set_pack_settings("p", {{"memoryMb", 4096}}), Json({{"memoryMb", 4096}}));
        EXPECT_EQ(store::pack_settings("p")["memoryMb"], 4096);
    }
}

TEST(StoreSave, PatchThatIsNotAnObjectStillRewritesTheFile) {
    // An array, a text, null and a number stand for what a caller may pass instead of an object.
    const Json patches[] = {Json::array({1, 2}), Json("x"), Json(), Json(7)};
    for (const Json &patch : patches) {
        SCOPED_TRACE(patch.dump());
        TempEnv env;
        store::reset_for_tests();
        write_store_file(env, R"({"settings":{"width":5}})");
        // Taken before the call, so the comparison shows that the effective settings did not move.
        Json before = store::settings();
        Json after = store::set_settings(patch);
        EXPECT_EQ(after, before);
        // The input was compact and had only settings. The indented form with the three added keys
        // proves that a save took place although no member changed.
        EXPECT_EQ(read_all(env.data_dir() / "launcher.json"),
                  "{\n  \"settings\": {\n    \"width\": 5\n  },\n  \"accounts\": [],\n"
                  "  \"selectedAccount\": null,\n  \"installed\": {}\n}");
    }
}

TEST(StoreSave, FailedSaveWhenTheTemporaryFileCannotBeWrittenKeepsTheChangeInMemory) {
    TempEnv env;
    store::set_settings({{"width", 1}});
    // The bytes of the last good save, to compare with after the failed one.
    const std::string good = read_all(env.data_dir() / "launcher.json");
    // A non-empty folder in the temporary file's place makes the write fail (also for root).
    fs::create_directories(env.data_dir() / "launcher.json.tmp" / "block");
    // The setter does not report the failure: it answers with the new value, which the store goes
    // on using.
    Json s = store::set_settings({{"width", 2}});
    EXPECT_EQ(s["width"], 2);
    EXPECT_EQ(store::settings()["width"], 2);
    // The write fails before the real file is touched, so the old document remains whole.
    EXPECT_EQ(read_all(env.data_dir() / "launcher.json"), good);
}

TEST(StoreSave, FailedSaveWhenTheDataFolderCannotBeCreatedKeepsTheChangeInMemory) {
    TempEnv env;
    // The data folder's parent is a regular file: nothing can be created below it.
    write_all(env.root() / "not-a-folder", "x");
    // The data folder is now a path below a regular file. No store call comes before this line, so
    // the first load already uses it.
    setenv("XDG_DATA_HOME", (env.root() / "not-a-folder").c_str(), 1);
    Json s = store::set_settings({{"width", 2}, {"theme", "dark"}});
    EXPECT_EQ(s["width"], 2);
    EXPECT_EQ(store::settings()["theme"], "dark");
    // The failed attempt must not remove or replace what stands in its way.
    EXPECT_TRUE(fs::is_regular_file(env.root() / "not-a-folder"));
}

TEST(StoreSave, LeftOverTemporaryFileIsReplaced) {
    TempEnv env;
    // Much longer than the document to be saved: if the old content were overwritten without being
    // cut, a tail of x would remain and the parse below would fail.
    write_all(env.data_dir() / "launcher.json.tmp", std::string(10000, 'x'));
    store::set_settings({{"width", 1}});
    EXPECT_FALSE(fs::exists(env.data_dir() / "launcher.json.tmp"));
    EXPECT_EQ(Json::parse(read_all(env.data_dir() / "launcher.json"))["settings"]["width"], 1);
}

TEST(StoreSave, InvalidTextInTheDocumentIsReplacedNotThrown) {
    TempEnv env;
    {
        // Goes straight into the document, since the point is what save() does with text that is
        // already there.
        auto g = store::lock();
        (*g)["settings"]["bad"] = std::string("a\xff", 2);
        store::save(g);
    }
    Json file = Json::parse(read_all(env.data_dir() / "launcher.json"));
    // 0xff can never occur in UTF-8. It is written as U+FFFD, whose three bytes are EF BF BD; a
    // strict dump of the JSON library would throw instead.
    EXPECT_EQ(file["settings"]["bad"], "a\xEF\xBF\xBD");
}

TEST(StoreLock, ThrowingHolderLeavesTheStoreUsable) {
    TempEnv env;
    // The throw unwinds the block and destroys the guard, which frees the lock. If it stayed held,
    // the settings() call below could not get in.
    try {
        auto g = store::lock();
        (*g)["settings"]["width"] = 9;
        throw std::runtime_error("fail");
    } catch (const std::runtime_error &) {
    }
    // There is no rollback: a change made before the throw stays in the document.
    EXPECT_EQ(store::settings()["width"], 9);
}

TEST(StoreLock, ConcurrentWritersAllLand) {
    TempEnv env;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // Each thread uses its own 20 keys, such as k3_7, so no write may replace another, and
            // a missing key means a lost update.
            for (int i = 0; i < 20; ++i)
                store::set_settings({{"k" + std::to_string(t) + "_" + std::to_string(i), i}});
        });
    for (auto &th : threads)
        th.join();
    Json s = store::settings();
    // 13 defaults + 8 threads * 20 keys = 173 members.
    EXPECT_EQ(s.size(), 13u + 160u);
    // The file must hold all 160 as well, so an older document may not be written over a newer
    // one. The defaults are not stored and do not count here.
    Json file = Json::parse(read_all(env.data_dir() / "launcher.json"));
    EXPECT_EQ(file["settings"].size(), 160u);
}

TEST(StoreLock, ResetForTestsReadsTheFileAgain) {
    TempEnv env;
    store::set_settings({{"width", 1}});
    // Changes the file behind the store's back, which makes the source of the next answer visible:
    // 1 is memory, 77 is the file.
    write_store_file(env, R"({"settings": {"width": 77}})");
    EXPECT_EQ(store::settings()["width"], 1); // never read again after the load
    store::reset_for_tests();
    EXPECT_EQ(store::settings()["width"], 77);
}

TEST(StorePackSettings, SetRemovesEmptyAndNullStoresOthersIgnoresUnknown) {
    TempEnv env;
    store::set_settings({{"jvmArgs", "-Dglobal"}});
    // One call covers four outcomes: memoryMb and javaPath are stored, the empty jvmArgs sets no
    // override, and other is dropped because it is not a pack setting.
    Json own = store::set_pack_settings(
        "p", {{"memoryMb", 8192}, {"jvmArgs", ""}, {"other", 1}, {"javaPath", "/j/bin/java"}});
    EXPECT_EQ(own, Json({{"memoryMb", 8192}, {"javaPath", "/j/bin/java"}}));
    // The effective values stack up as defaults, then global settings, then the overrides of the
    // pack. So jvmArgs comes from the global setting and memoryMb from the pack.
    Json eff = store::pack_settings("p");
    EXPECT_EQ(eff["memoryMb"], 8192);
    EXPECT_EQ(eff["jvmArgs"], "-Dglobal");
    EXPECT_EQ(eff["javaPath"], "/j/bin/java");
    EXPECT_EQ(keys_of(eff), (std::vector<std::string>{kDefaultKeys}));

    // null removes the stored javaPath, unlike in set_settings, where null is kept as a value.
    // memoryMb is not in the patch and stays.
    own = store::set_pack_settings("p", {{"javaPath", nullptr}, {"jvmArgs", "-Dpack"}});
    EXPECT_EQ(own, Json({{"memoryMb", 8192}, {"jvmArgs", "-Dpack"}}));
    eff = store::pack_settings("p");
    // With the override gone and no global value set, the default "" shows again.
    EXPECT_EQ(eff["javaPath"], "");
    EXPECT_EQ(eff["jvmArgs"], "-Dpack");

    Json file = Json::parse(read_all(env.data_dir() / "launcher.json"));
    // The file keeps only the overrides, under the id of the pack; the global jvmArgs is not
    // copied into them.
    EXPECT_EQ(file["packSettings"], Json({{"p", {{"memoryMb", 8192}, {"jvmArgs", "-Dpack"}}}}));
}

TEST(StorePackSettings, OverrideOfAnyTypeReplacesAndStoredEmptyValuesAreSkipped) {
    TempEnv env;
    // Such values can only come from a file written elsewhere, since set_pack_settings does not
    // store empty or null ones.
    write_store_file(env, R"({"packSettings": {"p": {"memoryMb": "big", "jvmArgs": "",
        "javaPath": null}, "q": 5}})");
    Json eff = store::pack_settings("p");
    // The type of an override is not checked, so whoever reads memoryMb has to expect a text.
    EXPECT_EQ(eff["memoryMb"], "big");
    EXPECT_EQ(eff["jvmArgs"], "");
    EXPECT_EQ(eff["javaPath"], "");
    // A pack entry that is no object counts as having no overrides, and the write below replaces
    // it.
    EXPECT_EQ(store::pack_settings("q")["memoryMb"], 6144);
    EXPECT_EQ(store::set_pack_settings("q", {{"jvmArgs", "-X"}}), Json({{"jvmArgs", "-X"}}));
}

TEST(StorePackSettings, NonObjectPatchCreatesTheEmptyOverridesAndSaves) {
    TempEnv env;
    // Even a patch without usable members creates the entry of the pack, and the save puts it in
    // the file as {}.
    EXPECT_EQ(store::set_pack_settings("p", Json("x")), Json::object());
    Json file = Json::parse(read_all(env.data_dir() / "launcher.json"));
    EXPECT_EQ(file["packSettings"], Json({{"p", Json::object()}}));
}

TEST(StoreFolders, InstanceDirJoinsOnePlainName) {
    TempEnv env;
    const fs::path game = env.data_dir() / "instances";
    // Names that look odd but are one path component on Linux: three dots are not the parent
    // folder, and a colon, a leading dash or dot, spaces and letters outside ASCII are all
    // accepted.
    const char *good[] = {"pack-1", "My Pack", "a.b", "...", "ключ", "p:q", "-x", ".hidden"};
    for (const char *name : good) {
        SCOPED_TRACE(name);
        auto dir = store::instance_dir(name);
        // The pointer is read on the next line, so an empty answer has to stop the test here.
        ASSERT_TRUE(dir.has_value());
        EXPECT_EQ(*dir, game / name);
    }
}

TEST(StoreFolders, InstanceDirRefusesAnythingButOnePlainName) {
    TempEnv env;
    // The refused kinds are the empty name, the two dot names, anything with a slash or a
    // backslash, control characters including NUL and DEL, and bytes that are not UTF-8. A
    // backslash is refused although Linux allows it in a name.
    const std::string bad[] = {
        "",
        ".",
        "..",
        "/",
        "/etc",
        "/abs/path",
        "a/b",
        "a\\b",
        "..\\x",
        "../x",
        "x/..",
        "a/",
        "\\",
        "C:\\x",
        "\\\\srv\\s",
        "tab\there",
        "new\nline",
        "del\x7f",
        "bell\x07",
        "\x1b[0m",
        std::string("nul\0x", 5),
        std::string("\0", 1),
        "\xff\xfe",
        "\xc3",
        "./x",
    };
    for (const std::string &name : bad) {
        // PrintToString escapes control bytes, so a failing name can be read in the output and
        // does not act on the terminal.
        SCOPED_TRACE(testing::PrintToString(name));
        EXPECT_FALSE(store::instance_dir(name).has_value());
    }
}

TEST(StoreFolders, InstanceDirFollowsTheGameDirSetting) {
    TempEnv env;
    // Changed through the setter and read back at once: the folder is taken from the current
    // settings for each call, with no reset or reload between.
    store::set_settings({{"gameDir", "/games/mc"}});
    EXPECT_EQ(store::instance_dir("p"), fs::path("/games/mc/p"));
}

} // namespace
