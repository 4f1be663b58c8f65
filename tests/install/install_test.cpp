// The file phase of an install against a real pack folder and a fake file server.
#include "install/install.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "api_base/progress.h"
#include "net/download.h"
#include "platform/archive.h"
#include "platform/process.h"
#include "store/store.h"
#include "support/clock.h"
#include "support/fake_server.h"
#include "support/recorder.h"
#include "support/temp_env.h"
#include "util/digest.h"
#include "util/hex.h"

// POSIX leaves this declaration to the program. It stands outside the unnamed namespace because
// inside it the name would be a variable of this file and not the C library's.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using sources::ContentManifest;
using sources::FileEntry;
using util::Json;

std::string sha1_of(std::string_view bytes) {
    util::Digest d(util::Digest::Kind::Sha1);
    d.update(bytes);
    return util::to_hex(d.finish());
}

// Each case describes a pack version as FileEntry values, installs it into `pack` and then looks
// at three places: the files on disk, the server's hit counts and the record kept in the store.
class Install : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folders are only named here, not created. The test of the missing-file check depends
        // on that, as it asserts that neither the game folder nor the pack folder appears.
        game = env.root() / "game";
        pack = game / "my-pack";
        // A Java of the player's own: the install ends without asking any runtime service.
        store::set_settings(Json{{"gameDir", game.string()}, {"javaPath", "/opt/own/java"}});
    }

    // A file the server hands out under /f/<path>.
    FileEntry served(const std::string &path, const std::string &body) {
        // Calling this again for the same path renews the route but keeps its hit count, so tests
        // may describe a file once for each install and still compare totals.
        server.route("/f/" + path, testkit::Reply::ok(body));
        return FileEntry{.path = path,
                         .sha1 = sha1_of(body),
                         .url = server.url("/f/" + path),
                         .size = body.size()};
    }
    // An override file, copied from the pack's unpacked overrides.
    FileEntry override_file(const std::string &path, const std::string &body,
                            const std::string &version) {
        // The version is part of the source path, so two versions can hold different bodies for
        // the same pack path without one overwriting the other.
        fs::path src = env.root() / "overrides" / version / path;
        fs::create_directories(src.parent_path());
        testkit::write_all(src, body);
        return FileEntry{
            .path = path, .sha1 = sha1_of(body), .sourcePath = src, .fromOverrides = true};
    }
    // Wraps the manifest around `files` and hides the Java path that install_pack answers with, so
    // that tests only deal with success or the error text. The default check is the ordinary one,
    // not a repair.
    util::Status install(const std::string &version, std::vector<FileEntry> files,
                         install::Check check = install::Check::Present) {
        ContentManifest m{.version = version, .files = std::move(files)};
        api::ProgressSink sink;
        auto java = install::install_pack("my-pack", m, sink, check);
        if (!java)
            return util::propagate(java);
        // With a Java of the player's own in the settings, that very path must come back after
        // each successful install.
        EXPECT_EQ(*java, "/opt/own/java");
        return {};
    }
    Json record() {
        // The lock is held only while the value is copied out, so a test can call install() right
        // after without holding the store itself. A pack that was never recorded reads as null.
        auto g = store::lock();
        return (*g)["installed"]["my-pack"];
    }
    // Replaces the whole value under a top-level key and saves it before the lock is released.
    // Nothing is merged: a test that changes one setting has to repeat gameDir and javaPath.
    void set_store(const std::string &key, Json value) {
        auto g = store::lock();
        (*g)[key] = std::move(value);
        store::save(g);
    }
    std::string at(const std::string &rel) { return testkit::read_all(pack / rel); }

    testkit::TempEnv env;
    testkit::FakeServer server;
    fs::path game, pack;
};

TEST_F(Install, ReinstallFetchesNothingAndAChangedFileAgain) {
    std::vector<FileEntry> files = {served("mods/a.jar", "aaa"), served("mods/b.jar", "bbb"),
                                    served("resourcepacks/r.zip", std::string(9000, 'r'))};
    ASSERT_TRUE(install("1.0", files));
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(at("mods/b.jar"), "bbb");
    Json first = record();
    EXPECT_EQ(first["version"], "1.0");
    EXPECT_EQ(first["files"], (Json{{"mods/a.jar", files[0].sha1},
                                    {"mods/b.jar", files[1].sha1},
                                    {"resourcepacks/r.zip", files[2].sha1}}));

    ASSERT_TRUE(install("1.0", files));
    // Still the 3 requests of the first install: files whose bytes match their hashes are left
    // alone.
    EXPECT_EQ(server.requests().size(), 3u);
    // Not strictly greater, because both installs may fall on the same clock value.
    EXPECT_GE(record()["installedAt"].get<uint64_t>(), first["installedAt"].get<uint64_t>());
    auto summary = install::count_missing_files("my-pack", files);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->count, 0u);

    testkit::write_all(pack / "mods/b.jar", "broken");
    summary = install::count_missing_files("my-pack", files);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->count, 1u);
    // The file is 3 bytes long but counts as 4096: small files are rounded up to that floor in the
    // byte total.
    EXPECT_EQ(summary->bytes, 4096u);
    ASSERT_TRUE(install("1.0", files));
    EXPECT_EQ(server.hits("/f/mods/b.jar"), 2u);
    EXPECT_EQ(server.hits("/f/mods/a.jar"), 1u);
    EXPECT_EQ(at("mods/b.jar"), "bbb");
}

TEST_F(Install, EmptyHashDuplicatePathsAndMissingAddress) {
    FileEntry unhashed = served("mods/nohash.jar", "x");
    unhashed.sha1 = "";
    FileEntry early = served("mods/dup-early.jar", "early");
    FileEntry late = served("mods/dup-late.jar", "late");
    // Two entries with different addresses now claim one path. The last one wins, and the earlier
    // must not even be requested.
    early.path = late.path = "mods/dup.jar";
    ASSERT_TRUE(install("1.0", {unhashed, early, late}));
    EXPECT_EQ(at("mods/dup.jar"), "late");
    EXPECT_EQ(server.hits("/f/mods/dup-early.jar"), 0u);
    // A file without a hash is still recorded, with an empty string, so that a later version knows
    // the pack put it there.
    EXPECT_EQ(record()["files"], (Json{{"mods/nohash.jar", ""}, {"mods/dup.jar", late.sha1}}));
    // A file without a hash counts as present once it exists.
    ASSERT_TRUE(install("1.0", {unhashed, early, late}));
    EXPECT_EQ(server.hits("/f/mods/nohash.jar"), 1u);

    // An absent address and an empty one have to give the same error, and the record of 1.0 has to
    // survive both.
    for (std::optional<std::string> url :
         {std::optional<std::string>(), std::optional(std::string())}) {
        FileEntry no_url{.path = "mods/gone.jar", .sha1 = sha1_of("g"), .url = url};
        auto s = install("1.1", {no_url});
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "Нет ссылки на mods/gone.jar");
        EXPECT_EQ(record()["version"], "1.0");
    }
}

TEST_F(Install, ARepairFetchesFilesWithoutAHashAgain) {
    FileEntry unhashed = served("mods/nohash.jar", "good");
    unhashed.sha1 = "";
    const std::vector<FileEntry> files = {unhashed, served("mods/a.jar", "a")};
    ASSERT_TRUE(install("1.0", files));
    testkit::write_all(pack / "mods/nohash.jar", "damaged");
    // A check and a Play take it as present; a repair fetches it, and only it.
    auto summary = install::count_missing_files("my-pack", files);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->count, 0u);
    ASSERT_TRUE(install("1.0", files));
    EXPECT_EQ(at("mods/nohash.jar"), "damaged");
    // With no hash to compare, a repair cannot tell "damaged" from "good", so it counts the file
    // as missing whatever it holds.
    summary = install::count_missing_files("my-pack", files, install::Check::Repair);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->count, 1u);
    ASSERT_TRUE(install("1.0", files, install::Check::Repair));
    EXPECT_EQ(at("mods/nohash.jar"), "good");
    // One request from the first install and one from the repair; the ordinary install between
    // them added none. The hashed neighbour stays at 1 because its bytes could be checked.
    EXPECT_EQ(server.hits("/f/mods/nohash.jar"), 2u);
    EXPECT_EQ(server.hits("/f/mods/a.jar"), 1u);
}

TEST_F(Install, ACheckCountsEverythingMissingWithoutMakingThePackFolder) {
    const std::vector<FileEntry> files = {served("mods/a.jar", "a"),
                                          served("mods/b.jar", std::string(9000, 'b'))};
    // The first round runs with no game folder at all, the second with an empty one. Either way
    // the check may only report, not create.
    for (const fs::path &made : {fs::path(), game}) {
        if (!made.empty())
            fs::create_directories(made);
        auto summary = install::count_missing_files("my-pack", files);
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(summary->count, 2u);
        // The 1-byte file counts as 4096 and the 9000-byte one as it is, so the total is 13096.
        EXPECT_EQ(summary->bytes, 4096u + 9000u);
        EXPECT_FALSE(fs::exists(pack));
        EXPECT_EQ(fs::exists(game), !made.empty());
    }
}

TEST_F(Install, APathSpelledAnotherWayInTheNextVersionKeepsItsFile) {
    const std::vector<std::pair<std::string, std::string>> spellings = {{"./mods/{}", "mods/{}"},
                                                                        {"mods/{}", "./mods/{}"},
                                                                        {"mods//{}", "mods/{}"},
                                                                        {"mods\\{}", "mods/{}"},
                                                                        {"mods/{}", "mods\\{}"}};
    for (size_t i = 0; i < spellings.size(); ++i) {
        const std::string name = fmt::format("f{}.jar", i);
        const std::string real = "mods/" + name;
        // The file is served under its plain path and only the manifest's spelling is changed
        // afterwards. Both versions thus share one address and one hit counter.
        FileEntry before = served(real, "bytes");
        FileEntry after = before;
        // fmt::runtime is needed because the pattern comes from the table, and fmt otherwise wants
        // a format string it can check at compile time.
        before.path = fmt::format(fmt::runtime(spellings[i].first), name);
        after.path = fmt::format(fmt::runtime(spellings[i].second), name);
        ASSERT_TRUE(install("1.0", {before}));
        ASSERT_TRUE(install("1.1", {after}));
        // If "./mods/f0.jar" and "mods/f0.jar" counted as two files, the second install would find
        // the first one dropped and delete the very file it had just accepted.
        EXPECT_EQ(at(real), "bytes") << before.path << " then " << after.path;
        EXPECT_EQ(server.hits("/f/" + real), 1u) << before.path << " then " << after.path;
    }
    // A config the player may have edited stays when the next version drops it, however the
    // old one spelled it.
    ASSERT_TRUE(install("2.0", {override_file("./config/own.toml", "mine", "2.0")}));
    // A version with no files drops everything recorded before it. The config stays only if
    // "./config/own.toml" is still recognised as a user config path.
    ASSERT_TRUE(install("2.1", {}));
    EXPECT_EQ(at("config/own.toml"), "mine");
}

TEST_F(Install, EditedConfigIsKeptQuestBooksAndRestoredConfigsAreReplaced) {
    ASSERT_TRUE(install("1.0", {override_file("config/mod.toml", "v1", "1.0"),
                                override_file("config/other.toml", "o1", "1.0"),
                                override_file("config/ftbquests/quests/ch1.snbt", "q1", "1.0")}));
    EXPECT_EQ(at("config/mod.toml"), "v1");
    testkit::write_all(pack / "config/mod.toml", "player's own");
    testkit::write_all(pack / "config/ftbquests/quests/ch1.snbt", "player's quests");
    // Written twice so that the file has been touched but holds the old bytes again. The update
    // must compare contents; going by the time of the last write would take it for an edit.
    testkit::write_all(pack / "config/other.toml", "edited");
    testkit::write_all(pack / "config/other.toml", "o1"); // and put back

    ASSERT_TRUE(install("1.1", {override_file("config/mod.toml", "v2", "1.1"),
                                override_file("config/other.toml", "o2", "1.1"),
                                override_file("config/ftbquests/quests/ch1.snbt", "q2", "1.1")}));
    // The text no longer matches the hash recorded for 1.0, so it belongs to the player.
    // other.toml does match and moves on to "o2"; the quest book is replaced though it was edited,
    // as its folder is not user config.
    EXPECT_EQ(at("config/mod.toml"), "player's own");
    EXPECT_EQ(at("config/other.toml"), "o2");
    EXPECT_EQ(at("config/ftbquests/quests/ch1.snbt"), "q2");
    // No temporary file of the copy is left behind.
    std::set<std::string> names;
    // Only the top level of config is listed, so the quest folder appears as a single name.
    for (auto &e : fs::directory_iterator(pack / "config"))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"ftbquests", "mod.toml", "other.toml"}));
}

TEST_F(Install, OptionalGroupsOffAndOnAndAModThePlayerSwitchedOff) {
    FileEntry shader = served("shaderpacks/s.zip", "shader");
    shader.group = "shaders";
    FileEntry mod = served("mods/plain.jar", "plain");
    ASSERT_TRUE(install("1.0", {shader, mod}));

    set_store("optional", Json{{"my-pack", {{"shaders", false}}}});
    auto summary = install::count_missing_files("my-pack", {shader, mod});
    ASSERT_TRUE(summary);
    // A file of a group that is switched off is not missing, even before the install has moved it
    // aside.
    EXPECT_EQ(summary->count, 0u);
    // Renaming to ".disabled" is how a single mod is switched off. The install has to respect it
    // and not fetch plain.jar again.
    fs::rename(pack / "mods/plain.jar", pack / "mods/plain.jar.disabled");
    ASSERT_TRUE(install("1.0", {shader, mod}));
    EXPECT_FALSE(fs::exists(pack / "shaderpacks/s.zip"));
    EXPECT_EQ(at("shaderpacks/s.zip.disabled"), "shader");
    EXPECT_FALSE(fs::exists(pack / "mods/plain.jar"));
    EXPECT_EQ(at("mods/plain.jar.disabled"), "plain");

    set_store("optional", Json{{"my-pack", {{"shaders", true}}}});
    ASSERT_TRUE(install("1.0", {shader, mod}));
    EXPECT_EQ(at("shaderpacks/s.zip"), "shader");
    EXPECT_FALSE(fs::exists(pack / "shaderpacks/s.zip.disabled"));
    // Turning the group on brings back only the group's own file; the mod has no group and stays
    // off.
    EXPECT_FALSE(fs::exists(pack / "mods/plain.jar"));
    // Two requests for three installs: switching renames the file on disk and does not download it
    // again.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Install, MalformedStoredValuesReadAsAbsent) {
    // A string and a number stand where objects are expected. The install has to treat both as
    // nothing stored and then write a proper record in their place.
    set_store("installed", "junk");
    set_store("optional", 5);
    ASSERT_TRUE(install("1.0", {served("mods/a.jar", "a")}));
    EXPECT_EQ(record()["version"], "1.0");
}

TEST_F(Install, TamperedRecordKeysNeverLeadOutOrRemoveFolders) {
    fs::create_directories(pack / "saves/World");
    testkit::write_all(game / "x", "outside");
    testkit::write_all(pack / "saves/World/level.dat", "world");
    testkit::write_all(pack / "mods/old.jar", "old");
    // None of these keys is in the next version, so the install wants to remove them all. "../x"
    // and "mods/../../x" both lead to the file x beside the pack, "saves" is a folder, and only
    // mods/old.jar is an ordinary file that may go.
    set_store("installed", Json{{"my-pack",
                                 {{"version", "1.0"},
                                  {"files",
                                   {{"../x", "00"},
                                    {"mods/../../x", "00"},
                                    {"saves", "00"},
                                    {"mods/old.jar", "00"}}}}}});
    // World backups are off, and the other two settings are repeated because set_store replaces
    // the whole object.
    set_store(
        "settings",
        Json{{"gameDir", game.string()}, {"javaPath", "/opt/own/java"}, {"backupWorlds", false}});
    ASSERT_TRUE(install("1.0", {served("mods/a.jar", "a")}));
    EXPECT_EQ(testkit::read_all(game / "x"), "outside");
    EXPECT_EQ(at("saves/World/level.dat"), "world");
    EXPECT_FALSE(fs::exists(pack / "mods/old.jar"));
    // Entries that point out of the pack are neither fetched nor recorded.
    FileEntry out = served("x", "evil");
    // Backslashes count as separators, so this path climbs from mods to the game folder and means
    // the same x as above.
    out.path = "mods/..\\..\\x";
    ASSERT_TRUE(install("1.0", {out}));
    EXPECT_EQ(testkit::read_all(game / "x"), "outside");
    // The entry is skipped without failing the install, and mods/a.jar is no longer listed, so the
    // new record is empty.
    EXPECT_EQ(record()["files"], Json::object());
}

TEST_F(Install, ALinkedModsFolderIsFilledAndOtherLinksNeverLeadOut) {
    // The player's shared mods folder is the one the game loads from: the install fills it.
    fs::path shared = env.root() / "shared";
    fs::create_directories(shared);
    fs::create_directories(pack);
    fs::create_directory_symlink(shared, pack / "mods");
    testkit::write_all(shared / "a.jar", "an older a");
    testkit::write_all(shared / "other.jar", "another pack's");
    ASSERT_TRUE(install("1.0", {served("mods/a.jar", "a")}));
    // a.jar is overwritten because this pack lists it. other.jar stays because the pack neither
    // lists it nor has it on record.
    EXPECT_EQ(
        testkit::tree_snapshot(shared),
        (std::map<std::string, std::string>{{"a.jar", "a"}, {"other.jar", "another pack's"}}));
    EXPECT_TRUE(fs::is_symlink(pack / "mods"));
    EXPECT_FALSE(record().is_null());

    // A linked folder the game does not follow (below a content folder) is never written into.
    fs::path outside = env.root() / "outside";
    fs::create_directories(outside);
    testkit::write_all(outside / "a.txt", "not the pack's");
    fs::create_directories(pack / "config");
    fs::create_directory_symlink(outside, pack / "config" / "sub");
    // The install reports failure here and does not quietly leave the file out, since the version
    // would be incomplete without it.
    EXPECT_FALSE(install("1.1", {served("config/sub/a.txt", "a")}));
    EXPECT_EQ(testkit::tree_snapshot(outside),
              (std::map<std::string, std::string>{{"a.txt", "not the pack's"}}));

    // Leftovers under a download's working name are never written through, nor waited on: a
    // link to a file, a link that leads nowhere (a write through it would make the file), a FIFO.
    fs::remove(pack / "mods");
    // Removing "mods" took away the link and not the shared folder behind it, so an ordinary
    // folder can now stand in its place.
    fs::create_directories(pack / "mods");
    testkit::write_all(outside / "a.jar", "not the pack's");
    fs::create_symlink(outside / "a.jar", pack / "mods/a.jar.part");
    // Nothing exists at outside/c.jar, so opening the link for writing would create it. The
    // snapshot at the end would show the extra file.
    fs::create_symlink(outside / "c.jar", pack / "mods/c.jar.part");
    ASSERT_EQ(::mkfifo((pack / "mods/b.jar.part").c_str(), 0600), 0);
    ASSERT_TRUE(install(
        "1.2", {served("mods/a.jar", "a"), served("mods/b.jar", "b"), served("mods/c.jar", "c")}));
    EXPECT_EQ(at("mods/a.jar"), "a");
    EXPECT_EQ(at("mods/b.jar"), "b");
    EXPECT_EQ(at("mods/c.jar"), "c");
    EXPECT_EQ(testkit::tree_snapshot(outside),
              (std::map<std::string, std::string>{{"a.jar", "not the pack's"},
                                                  {"a.txt", "not the pack's"}}));
}

// Saves and config the player links into several packs: what this pack never recorded there is
// kept (and stays out of its record), a world it writes into is backed up first, whatever the
// setting says; a linked mods folder still gets the pack's own versions.
TEST_F(Install, ThePlayersLinkedSavesAndConfigKeepTheirFiles) {
    set_store(
        "settings",
        Json{{"gameDir", game.string()}, {"javaPath", "/opt/own/java"}, {"backupWorlds", false}});
    const fs::path shared = env.root() / "shared";
    testkit::write_all(shared / "saves/New World/level.dat", "player's world");
    testkit::write_all(shared / "config/sodium.json", "player's settings");
    testkit::write_all(shared / "mods/a.jar", "an older a");
    fs::create_directories(pack);
    for (const char *name : {"saves", "config", "mods"})
        fs::create_directory_symlink(shared / name, pack / name);
    // Two of the overrides, the level.dat of "New World" and sodium.json, meet files the player
    // already has. The others are new to the linked folders, apart from a.jar, which must be
    // replaced.
    const std::vector<FileEntry> files = {
        override_file("saves/New World/level.dat", "pack's world", "1.0"),
        override_file("saves/New World/icon.png", "pack's icon", "1.0"),
        override_file("saves/Pack World/level.dat", "pack's own world", "1.0"),
        override_file("config/sodium.json", "pack's settings", "1.0"),
        override_file("config/new.toml", "new", "1.0"),
        served("mods/a.jar", "a")};
    ASSERT_TRUE(install("1.0", files));
    // The snapshot marks folders with "/", so it also shows that no working folder or file was
    // left in the shared tree.
    EXPECT_EQ(
        testkit::tree_snapshot(shared),
        (std::map<std::string, std::string>{{"config", "/"},
                                            {"config/new.toml", "new"},
                                            {"config/sodium.json", "player's settings"},
                                            {"mods", "/"},
                                            {"mods/a.jar", "a"},
                                            {"saves", "/"},
                                            {"saves/New World", "/"},
                                            {"saves/New World/icon.png", "pack's icon"},
                                            {"saves/New World/level.dat", "player's world"},
                                            {"saves/Pack World", "/"},
                                            {"saves/Pack World/level.dat", "pack's own world"}}));
    Json recorded = record()["files"];
    // A kept file must stay off the record. Once recorded it would count as the pack's own, and a
    // later version without it could delete the player's world.
    EXPECT_FALSE(recorded.contains("saves/New World/level.dat"));
    EXPECT_FALSE(recorded.contains("config/sodium.json"));
    EXPECT_TRUE(recorded.contains("saves/New World/icon.png"));

    // The backup holds the world as it was before the install wrote into it.
    std::vector<fs::path> zips;
    for (auto &e : fs::directory_iterator(pack / "backups"))
        zips.push_back(e.path());
    ASSERT_EQ(zips.size(), 1u);
    // With no earlier version on record, the name carries the version being installed. An update
    // names its backup after the version it replaces.
    EXPECT_TRUE(zips[0].filename().string().starts_with("saves-1.0-"));
    auto listing = platform::run_process(
        {.program = platform::archive_tool_path(), .args = {"-tf", zips[0].string()}});
    ASSERT_TRUE(listing);
    EXPECT_NE(listing->out.find("saves/New World/level.dat"), std::string::npos);
    // icon.png is in the shared world by now, so its absence from the archive shows that the
    // backup came before the first write.
    EXPECT_EQ(listing->out.find("icon.png"), std::string::npos);

    // Nothing left to write into a world: no second backup. A version that drops the files never
    // removes the player's.
    ASSERT_TRUE(install("1.0", files));
    ASSERT_TRUE(install("1.1", {served("mods/a.jar", "a")}));
    // Version 1.1 puts nothing into a world and the repeated 1.0 found its files in place, so one
    // archive is still all there is.
    EXPECT_EQ(std::distance(fs::directory_iterator(pack / "backups"), fs::directory_iterator()), 1);
    EXPECT_EQ(testkit::read_all(shared / "saves/New World/level.dat"), "player's world");
    EXPECT_EQ(testkit::read_all(shared / "config/sodium.json"), "player's settings");
}

TEST_F(Install, PartFilesNoDownloadOwnsGoAfterASuccessfulInstall) {
    // Leftovers of a version switch that was killed, in the pack's own folder and in a mods
    // folder the player shares with another pack.
    const fs::path shared = env.root() / "shared-mods";
    fs::create_directories(shared);
    fs::create_directories(game / "other-pack");
    fs::create_directories(pack / "resourcepacks");
    fs::create_directory_symlink(shared, pack / "mods");
    fs::create_directory_symlink(shared, game / "other-pack" / "mods");
    testkit::write_all(shared / "v1-b.jar.part", "half of a mod");
    testkit::write_all(pack / "resourcepacks/old.zip.part", "half of a pack");
    const std::vector<FileEntry> files = {served("mods/a.jar", "a"),
                                          served("resourcepacks/r.zip", "r")};
    // The other pack's mod is arriving right now, slowly, under its working name.
    const std::string mod(3000, 'm');
    // The slow reply keeps c.jar.part on disk while the install runs. A quick one would have
    // turned it into c.jar before the clean-up had anything to spare.
    server.route("/other/c.jar", testkit::Reply::slow(mod, 1000, std::chrono::milliseconds(1500)));
    std::thread other([&] {
        EXPECT_TRUE(net::download(server.url("/other/c.jar"), game / "other-pack/mods/c.jar",
                                  sha1_of(mod), nullptr, nullptr));
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The install may start only once the part file exists, or there would be nothing to protect.
    // The deadline keeps a failed download from holding the test for good.
    while (!fs::exists(shared / "c.jar.part") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(install("1.0", files));
    // This has to be looked at before join(), because finishing the download renames the part file
    // away.
    EXPECT_TRUE(fs::exists(shared / "c.jar.part")) << "a part a download still owns was taken";
    other.join();
    EXPECT_EQ(testkit::read_all(shared / "c.jar"), mod);
    EXPECT_FALSE(fs::exists(shared / "v1-b.jar.part"));
    EXPECT_FALSE(fs::exists(pack / "resourcepacks/old.zip.part"));
    EXPECT_EQ(at("mods/a.jar"), "a");
}

TEST_F(Install, ProgressGoesFromTheCheckThroughEveryFile) {
    ASSERT_TRUE(install("1.0", {served("mods/a.jar", "a")}));
    // Created after the first install so that only the update's events are recorded.
    testkit::UiRecorder ui;
    ASSERT_TRUE(install("1.1", {served("mods/a.jar", "a"), served("mods/b.jar", "b"),
                                override_file("config/c.toml", "c", "1.1")}));
    std::vector<std::string> texts;
    for (const Json &e : ui.events("progress"))
        texts.push_back(e["stage"].get<std::string>() + ": " + e["text"].get<std::string>());
    // a.jar is already in place, which leaves two files: one download and one copied override,
    // counted alike. The backup line appears although this pack has no worlds, and no speed is
    // shown so soon after the start.
    EXPECT_EQ(texts,
              (std::vector<std::string>{"check: Проверяем файлы…", "check: Сохраняем копию миров…",
                                        "download: Загрузка файлов сборки: 0/2",
                                        "download: Загрузка файлов сборки: 1/2",
                                        "download: Загрузка файлов сборки: 2/2"}));
}

TEST_F(Install, AFailedDownloadKeepsTheOldRecord) {
    testkit::FastSleeper no_waits; // the download's own retries
    ASSERT_TRUE(install("1.0", {served("mods/a.jar", "a")}));
    // Nothing is routed at "/none", so this download fails until the test adds an answer further
    // down.
    FileEntry missing{.path = "mods/b.jar", .sha1 = sha1_of("b"), .url = server.url("/none")};
    auto s = install("1.1", {served("mods/a2.jar", "a2"), missing});
    ASSERT_FALSE(s);
    // The record is written only after every file has arrived. Until then the pack still counts as
    // 1.0, though a file of 1.1 may already lie in its folder.
    EXPECT_EQ(record()["version"], "1.0");
    EXPECT_FALSE(fs::exists(pack / "mods/b.jar"));
    // What did arrive is in place, and the next install fetches only the rest.
    EXPECT_EQ(at("mods/a2.jar"), "a2");
    const size_t a2_hits = server.hits("/f/mods/a2.jar");
    server.route("/none", testkit::Reply::ok("b"));
    ASSERT_TRUE(install("1.1", {served("mods/a2.jar", "a2"), missing}));
    // The hit count has not moved: a2.jar was found by its hash and only b.jar was requested.
    EXPECT_EQ(server.hits("/f/mods/a2.jar"), a2_hits);
    EXPECT_EQ(record()["version"], "1.1");
}

TEST_F(Install, UpdateWithFewerFilesLeavesWorldsAndBacksThemUp) {
    fs::create_directories(pack / "saves/World/region");
    testkit::write_all(pack / "saves/World/level.dat", "level");
    testkit::write_all(pack / "saves/World/region/r.0.0.mca", std::string(5000, 'm'));
    // The space in the version is deliberate: it has to become "_" in the backup's file name.
    ASSERT_TRUE(install("1.0 beta", {served("mods/a.jar", "a"), served("mods/b.jar", "b"),
                                     override_file("config/b.toml", "cb", "1.0")}));
    // Dropping b.jar must also remove the copy the player switched off, or it would outlive the
    // mod. mine.jar was not recorded and so has to stay.
    testkit::write_all(pack / "mods/b.jar.disabled", "b off");
    testkit::write_all(pack / "mods/mine.jar", "player's mod");
    fs::create_directories(pack / "backups");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (int i = 0; i < 3; ++i) {
        testkit::write_all(pack / "backups" / ("saves-old-" + std::to_string(i) + ".zip"), "z");
        // The archives get times a minute apart, with number 0 the oldest, so which one goes first
        // does not depend on how fast the loop ran.
        fs::last_write_time(pack / "backups" / ("saves-old-" + std::to_string(i) + ".zip"),
                            old + std::chrono::minutes(i));
    }
    // These differ from a backup's name only in letter case and are older than all the others.
    // They must neither be removed nor take up a place among the backups kept.
    for (const char *other : {"Saves-x.zip", "saves-x.ZIP"}) {
        testkit::write_all(pack / "backups" / other, "z");
        fs::last_write_time(pack / "backups" / other, old - std::chrono::hours(1));
    }
    auto worlds = testkit::tree_snapshot(pack / "saves");

    const uint64_t before_s = store::now_ms() / 1000;
    ASSERT_TRUE(install("1.1", {served("mods/a.jar", "a")}));
    EXPECT_EQ(testkit::tree_snapshot(pack / "saves"), worlds);
    EXPECT_FALSE(fs::exists(pack / "mods/b.jar"));
    EXPECT_FALSE(fs::exists(pack / "mods/b.jar.disabled"));
    EXPECT_EQ(at("mods/mine.jar"), "player's mod");
    EXPECT_EQ(at("config/b.toml"), "cb");

    std::set<std::string> names;
    std::string made;
    for (auto &e : fs::directory_iterator(pack / "backups")) {
        names.insert(e.path().filename().string());
        if (e.path().filename().string().starts_with("saves-1.0_beta-"))
            made = e.path().filename().string();
    }
    ASSERT_FALSE(made.empty());
    // The prefix "saves-1.0_beta-" has 15 characters and ".zip" has 4, so dropping 19 in total
    // leaves the time in whole seconds.
    const uint64_t secs = std::stoull(made.substr(15, made.size() - 19));
    EXPECT_GE(secs, before_s);
    EXPECT_LE(secs, store::now_ms() / 1000);
    // Three backups are kept: the new one and the two latest old ones. saves-old-0.zip, the
    // oldest, made room.
    EXPECT_EQ(names, (std::set<std::string>{made, "saves-old-1.zip", "saves-old-2.zip",
                                            "Saves-x.zip", "saves-x.ZIP"}));
    auto listing = platform::run_process({.program = platform::archive_tool_path(),
                                          .args = {"-tf", (pack / "backups" / made).string()}});
    ASSERT_TRUE(listing);
    EXPECT_NE(listing->out.find("saves/World/level.dat"), std::string::npos);
    EXPECT_NE(listing->out.find("saves/World/region/r.0.0.mca"), std::string::npos);

    // A repair of the same version makes no second backup.
    ASSERT_TRUE(install("1.1", {served("mods/a.jar", "a")}));
    size_t zips = 0;
    for (auto &e : fs::directory_iterator(pack / "backups"))
        zips += e.path().filename().string().starts_with("saves-1.0_beta-");
    EXPECT_EQ(zips, 1u);
}

// The manifest a killed install works on, handed to a worker process as a JSON file.
Json manifest_json(const ContentManifest &m) {
    // Carries only the fields the kill tests use. An entry's optional group would be lost on the
    // way, so a test that needs one has to extend both this function and manifest_from.
    Json files = Json::array();
    for (const FileEntry &f : m.files)
        files.push_back({{"path", f.path},
                         {"sha1", f.sha1},
                         {"url", f.url ? Json(*f.url) : Json()},
                         {"source", f.sourcePath ? Json(f.sourcePath->string()) : Json()},
                         {"size", f.size}});
    return Json{{"version", m.version}, {"files", files}};
}

// The reverse of manifest_json. A null address stays absent and does not become an empty string,
// and a source path marks the entry as an override.
ContentManifest manifest_from(const Json &doc) {
    ContentManifest m{.version = util::str(doc, "version")};
    for (const Json &f : util::list(doc, "files")) {
        FileEntry e{.path = util::str(f, "path"), .sha1 = util::str(f, "sha1")};
        if (f["url"].is_string())
            e.url = f["url"].get<std::string>();
        if (f["source"].is_string()) {
            e.sourcePath = fs::path(f["source"].get<std::string>());
            e.fromOverrides = true;
        }
        e.size = f["size"].get<uint64_t>();
        m.files.push_back(std::move(e));
    }
    return m;
}

// Set only around the start of a worker. In an ordinary run the variable is absent, and that is
// how the worker test knows to skip itself.
constexpr const char *kWorkerManifest = "ZELTO_TEST_INSTALL_MANIFEST";
constexpr const char *kWorkerData = "ZELTO_TEST_INSTALL_DATA";

// Not a test of its own: the process the kill test starts (and kills) to run one install.
TEST(InstallWorker, InstallsTheManifestNamedByTheEnvironment) {
    const char *file = std::getenv(kWorkerManifest);
    if (!file)
        GTEST_SKIP() << "run by Install.AnInstallKilledAtAnyMomentIsCompletedByTheNext";
    // The data folder of the test that started it, in place of this program's private one.
    ::setenv("XDG_DATA_HOME", std::getenv(kWorkerData), 1);
    // Has to follow the change of XDG_DATA_HOME: the store is then read anew from the starting
    // test's folder, where SetUp saved the game folder and the Java path.
    store::reset_for_tests();
    Json doc;
    ASSERT_TRUE(util::try_parse(testkit::read_all(file), doc));
    api::ProgressSink sink;
    auto java = install::install_pack("my-pack", manifest_from(doc), sink);
    ASSERT_TRUE(java) << java.error();
}

// Starts this same test program again with a filter that leaves only the worker test, and answers
// its process id, or -1 if it could not be started. The caller has to wait for the process.
pid_t start_worker(const fs::path &manifest) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=InstallWorker.*";
    // posix_spawn wants a null-terminated array of non-const pointers. They point into the two
    // strings above, which therefore have to live until the call returns.
    std::vector<char *> argv = {const_cast<char *>(self.c_str()),
                                const_cast<char *>(filter.c_str()), nullptr};
    ::setenv(kWorkerManifest, manifest.c_str(), 1);
    ::setenv(kWorkerData, std::getenv("XDG_DATA_HOME"), 1);
    pid_t pid = -1;
    // The child gets the environment as it is at this moment, so both variables are set before the
    // call and removed right after it.
    const int rc = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ);
    ::unsetenv(kWorkerManifest);
    ::unsetenv(kWorkerData);
    return rc == 0 ? pid : -1;
}

TEST_F(Install, AnInstallKilledAtAnyMomentIsCompletedByTheNext) {
    // Two versions that share some files; bodies come slowly, so a kill lands mid-way.
    auto slow = [&](const std::string &path, const std::string &body) {
        FileEntry e = served(path, body);
        // Replaces the prompt answer that served() has just routed; the entry itself, with its
        // hash and address, stays valid.
        server.route("/f/" + path, testkit::Reply::slow(body, 16384, std::chrono::milliseconds(3)));
        return e;
    };
    std::vector<ContentManifest> versions(2);
    for (int v = 0; v < 2; ++v) {
        versions[v].version = v ? "1.1" : "1.0";
        for (int i = 0; i < 24; ++i) {
            // Every third file, 8 of the 24, has the same name, size and content in both versions.
            // A switch should fetch only the other 16.
            const bool shared = i % 3 == 0;
            const std::string name =
                shared ? fmt::format("mods/shared{}.jar", i) : fmt::format("mods/v{}-{}.jar", v, i);
            versions[v].files.push_back(slow(
                name, std::string(65536 + 1000 * i, static_cast<char>(shared ? 'S' : 'a' + v))));
        }
        versions[v].files.push_back(
            override_file("config/pack.toml", v ? "new" : "old", versions[v].version));
    }
    std::vector<fs::path> manifests;
    for (int v = 0; v < 2; ++v) {
        manifests.push_back(env.root() / fmt::format("manifest-{}.json", v));
        testkit::write_all(manifests.back(), manifest_json(versions[v]).dump());
    }
    fs::create_directories(pack / "saves/World");
    // The length is given explicitly: three bytes written as escapes and the five letters of
    // "world".
    testkit::write_all(pack / "saves/World/level.dat", std::string("\x1f\x8b\x08world", 8));
    const auto worlds = testkit::tree_snapshot(pack / "saves");

    // One whole install in a worker, uninterrupted, tells how long the kills may wait.
    const auto t0 = std::chrono::steady_clock::now();
    // This leaves a complete 1.1 behind, so round 0, which installs 1.0, is already a real switch
    // between versions.
    const pid_t whole = start_worker(manifests[1]);
    ASSERT_GT(whole, 0);
    int whole_status = 0;
    ::waitpid(whole, &whole_status, 0);
    ASSERT_TRUE(WIFEXITED(whole_status) && WEXITSTATUS(whole_status) == 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);

    int interrupted = 0; // rounds whose kill came before the record was written
    // The fixed seed repeats the same series of random draws. Where each kill lands still depends
    // on the speed of the machine.
    std::mt19937 random(18);
    // A round fetches only the other version's own files, about two thirds of that whole run.
    std::uniform_int_distribution<int> delay_ms(0, static_cast<int>(took.count() * 3 / 4));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const ContentManifest &m = versions[round % 2];
        const pid_t pid = start_worker(manifests[round % 2]);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        ::kill(pid, SIGKILL);
        // Waiting also makes sure the worker is really gone, so nothing writes to the pack folder
        // or the store while this process reads them.
        int status = 0;
        ::waitpid(pid, &status, 0);

        // This process keeps its own view of the store. Without the reset it would go on with the
        // record from the round before.
        store::reset_for_tests(); // what the killed process saved
        // Each round ends with its own version on record and the next one installs the other. A
        // version that differs from m.version here therefore means the kill came first.
        interrupted += record()["version"] != m.version;
        ASSERT_TRUE(install(m.version, m.files));
        // Comparing hashes and not just presence catches a file cut off by the kill and then
        // accepted as whole.
        for (const FileEntry &f : m.files)
            EXPECT_EQ(sha1_of(at(f.path)), f.sha1) << f.path;
        // The other version's own mods are gone.
        for (const FileEntry &f : versions[1 - round % 2].files)
            EXPECT_TRUE(f.path.find("/v") == std::string::npos || !fs::exists(pack / f.path))
                << f.path;
        EXPECT_EQ(record()["version"], m.version);
        // The worlds must come through every round unchanged, whichever step the kill interrupted.
        EXPECT_EQ(testkit::tree_snapshot(pack / "saves"), worlds);
    }
    // Guards the test itself: if nearly all workers finished before their kill, the rounds above
    // would prove little about interrupted installs.
    EXPECT_GE(interrupted, 8) << "the kills should mostly land inside an install";
}

TEST_F(Install, AKilledInstallKeepsWhatLandedAndTheNextFetchesOnlyTheRest) {
    // 30 files answer at once; the last 3 are held far longer than the test waits, so the worker
    // is killed while it still waits for them.
    constexpr int kFiles = 33, kHeld = 3;
    ContentManifest m{.version = "1.0"};
    std::vector<std::string> bodies;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = fmt::format("mods/m{}.jar", i);
        bodies.emplace_back(20000 + 100 * i, static_cast<char>('a' + i % 26));
        m.files.push_back(served(path, bodies.back()));
        // A held path has two answers in order: the first stays back for five minutes, the second
        // comes at once. The killed worker uses up the first and the next install gets the second.
        if (i >= kFiles - kHeld)
            server.route("/f/" + path,
                         {testkit::Reply::ok(bodies.back()).after(std::chrono::minutes(5)),
                          testkit::Reply::ok(bodies.back())});
    }
    const fs::path manifest = env.root() / "manifest.json";
    testkit::write_all(manifest, manifest_json(m).dump());
    const pid_t pid = start_worker(manifest);
    ASSERT_GT(pid, 0);
    // Counts finished files under their final names. A ".part" file does not count, so reaching 30
    // shows that files land one after another and not all at the end.
    auto landed = [&] {
        int n = 0;
        for (int i = 0; i < kFiles - kHeld; ++i)
            n += fs::exists(pack / m.files[i].path);
        return n;
    };
    // Each held answer is asked for too, so the next install gets the prompt one.
    auto held_asked = [&] {
        for (int i = kFiles - kHeld; i < kFiles; ++i)
            if (server.hits("/f/" + m.files[i].path) == 0)
                return false;
        return true;
    };
    // Within the client's read time-out (20 s), so the held answers are still held at the kill.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while ((landed() < kFiles - kHeld || !held_asked()) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Taken before the signal is sent, so the number describes an install that was still running.
    const int before_kill = landed();
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(before_kill, kFiles - kHeld) << "the finished files waited for the whole install";

    // One held file was in fact whole when the kill came (checked, its batch not yet landed):
    // that leftover is taken as it is. Another left half of itself.
    testkit::write_all(pack / (m.files[kFiles - 1].path + ".part"), bodies[kFiles - 1]);
    // 5000 of the 23100 bytes of file 31. The next install must not take this for the whole file.
    testkit::write_all(pack / (m.files[kFiles - 2].path + ".part"),
                       bodies[kFiles - 2].substr(0, 5000));
    // The counts so far, which already include the requests of the killed worker. Only what is
    // added to them belongs to the second install.
    std::vector<size_t> asked;
    for (const FileEntry &f : m.files)
        asked.push_back(server.hits("/f/" + f.path));
    store::reset_for_tests(); // what the killed process saved
    ASSERT_TRUE(install(m.version, m.files));
    int fetched = 0;
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(m.files[i].path);
        EXPECT_EQ(at(m.files[i].path), bodies[i]);
        EXPECT_FALSE(fs::exists(pack / (m.files[i].path + ".part")));
        const size_t again = server.hits("/f/" + m.files[i].path) - asked[i];
        // Files 30 and 31 are fetched once more, one without a whole leftover and one with a part
        // of it. File 32 was complete under its ".part" name and, like the 30 that landed, needs
        // no request.
        EXPECT_EQ(again, i == kFiles - 2 || i == kFiles - 3 ? 1u : 0u);
        fetched += static_cast<int>(again);
    }
    EXPECT_EQ(fetched, kHeld - 1);
    EXPECT_EQ(record()["version"], m.version);
}

// The rules go by the start of the path, with case respected: "configuration.txt" counts because
// it begins with "config", "Config/a.toml" does not. The quest exception covers what begins with
// "config/ftbquests/quests/", so "config/ftbquests/quest" is still user config.
TEST(InstallRules, UserConfigPaths) {
    struct Case {
        const char *path;
        bool config;
    } cases[] = {
        {"config/a.toml", true},
        {"configuration.txt", true},
        {"defaultconfigs/x.toml", true},
        {"options.txt", true},
        {"servers.dat", true},
        {"config/ftbquests/quests/", false},
        {"config/ftbquests/quests/ch.snbt", false},
        {"config/ftbquests/quest", true},
        {"Config/a.toml", false},
        {"mods/config.jar", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(install::is_user_config_path(c.path), c.config) << c.path;
}

// The pack folder itself ("" or ".") is not inside it. "mods/../a" is refused though it would end
// up in the pack, while a leading "./" is accepted.
TEST(InstallRules, PathGuard) {
    struct Case {
        const char *path;
        bool inside;
    } cases[] = {
        {"mods/a.jar", true},
        {"a", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../pack2/a", false},
        {"mods/../a", false},
        {"mods\\..\\..\\x", false},
        {"/etc/passwd", false},
        {"./mods/a.jar", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(install::is_path_inside("/g/pack", c.path), c.inside) << c.path;
}

TEST(InstallRules, DownloadLine) {
    struct Case {
        uint64_t count, n;
        // Signed because the count can fall below zero. With -300 the line shows neither speed nor
        // time left, and the fraction stays at 0.
        int64_t done;
        uint64_t total;
        // Speed and time left appear from 2.0 seconds on; at 1.9 the line is still short. 1048576
        // bytes in 2 seconds make 0.5 MB/s, and the remaining 3145728 bytes then take 6 seconds.
        double elapsed;
        const char *text;
        // The fraction follows bytes, not files: 2 of 4 files but 1 of 600 megabytes gives 1/600.
        // It stops at 1 when more bytes arrived than were planned (5000 of 4096), and a total of 0
        // gives 0.
        float fraction;
    } cases[] = {
        {0, 0, 0, 0, 0.0, "Загрузка файлов сборки: 0/0", 0.0f},
        {1, 4, 1048576, 4194304, 1.9, "Загрузка файлов сборки: 1/4", 0.25f},
        {1, 4, 1048576, 4194304, 2.0, "Загрузка файлов сборки: 1/4 · 0.5 МБ/с · осталось 6 с",
         0.25f},
        {2, 4, 1048576, 629145600, 2.0, "Загрузка файлов сборки: 2/4 · 0.5 МБ/с · осталось 20 мин",
         1048576.0f / 629145600.0f},
        {3, 3, 5000, 4096, 10.0, "Загрузка файлов сборки: 3/3 · 0.0 МБ/с · осталось 0 с", 1.0f},
        {0, 2, -300, 8192, 5.0, "Загрузка файлов сборки: 0/2", 0.0f},
    };
    for (const auto &c : cases) {
        auto line = install::download_line(c.count, c.n, c.done, c.total, c.elapsed);
        EXPECT_EQ(line.text, c.text);
        EXPECT_FLOAT_EQ(line.fraction, c.fraction) << c.text;
    }
}

} // namespace
