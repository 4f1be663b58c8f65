// Instance import: what is copied, progress, failures that leave nothing behind, and hostile
// folders (links out and in loops, FIFOs, a source that holds the launcher's own game folder).
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>

#include "api/dispatch.h"
#include "porting/guess.h"
#include "porting/import.h"
#include "porting_fixture.h"

namespace {

using namespace porttest;

// Builds a fake instance on disk, imports it and compares the new pack's folder, the stored entry,
// the reported progress and the list of left-out links with what is expected. The fixture supplies
// the source folder and a request that the tests alter; a fake loader service answers version
// lookups. Failing imports are checked for leaving neither a store entry nor files in the game
// folder. Folder inspection is covered as well, including its hand-over to an import through the
// two commands.
class Import : public PortingTest {
  protected:
    fs::path source() const { return env.root() / "other" / "inst"; }
    // Writes below the source folder, creating parents. The default content serves tests that look
    // at names only.
    void file(const fs::path &rel, const std::string &bytes = "x") {
        fs::create_directories((source() / rel).parent_path());
        testkit::write_all(source() / rel, bytes);
    }
    // A vanilla request with no optional folder chosen, so by default saves and the like stay
    // behind. Tests change single keys of the returned object.
    Json request(Json include = Json::object(), Json loader = {{"type", "vanilla"}}) const {
        return Json{{"gameDir", source().string()},
                    {"name", "Imported"},
                    {"minecraft", "1.20.1"},
                    {"loader", std::move(loader)},
                    {"include", std::move(include)}};
    }
    // Names below the new pack's folder.
    std::set<std::string> copied(const std::string &id) const {
        // Keeps the names from the snapshot and drops the bytes. Folders are listed too, so an
        // empty or unexpected one makes a comparison fail.
        std::set<std::string> out;
        for (const auto &[name, bytes] : testkit::tree_snapshot(game_dir() / id))
            out.insert(name);
        return out;
    }
    // A failed import may leave the game folder missing or empty, but with nothing inside it and
    // no custom pack in the store.
    void expect_nothing_created() const {
        EXPECT_EQ(stored("customPacks"), Json::array());
        // With an error code, checking the folder reports a problem instead of throwing.
        std::error_code ec;
        EXPECT_TRUE(!fs::exists(game_dir(), ec) || fs::is_empty(game_dir(), ec));
    }
    void fabric_versions(const std::string &mc, testkit::Reply reply) {
        meta.route("/fabric/v2/versions/loader/" + mc, std::move(reply));
    }
};

// Works on a plain list of names, so it needs no fixture or disk. The mixed-case names (Mod.DLL,
// Cache, Instance.CFG, Launcher_UI_State.json) check that skipping ignores letter case.
TEST(ImportEntries, SkipListLogsDllsAndOptionalFolders) {
    // The official launcher's folder holds its own files beside the game's: sign-in tokens in
    // launcher_accounts*.json among them.
    const std::vector<std::string> top = {"logs",
                                          "versions",
                                          "latest.log",
                                          "Mod.DLL",
                                          "Saves",
                                          "config",
                                          "mods",
                                          ".cache",
                                          "Cache",
                                          "options.txt",
                                          "screenshots",
                                          "shaderpacks",
                                          "usercache.json",
                                          "Instance.CFG",
                                          "resourcepacks",
                                          "crash-reports",
                                          "forge.jar",
                                          "x.LOG",
                                          "launcher_accounts.json",
                                          "launcher_accounts_microsoft_store.json",
                                          "launcher_profiles.json",
                                          "launcher_profiles_microsoft_store.json",
                                          "launcher_settings.json",
                                          "launcher_msa_credentials.bin",
                                          "Launcher_UI_State.json",
                                          "runtime",
                                          "webcache2",
                                          "libraries",
                                          "assets"};
    // Optional folders are left out both when the request says false (saves) and when it does not
    // mention them (screenshots, shaderpacks, resourcepacks).
    EXPECT_EQ(porting::next_import_entry(top, Json{{"saves", false}}),
              (std::vector<std::string>{"config", "mods", "options.txt"}));
    // Only the JSON value true takes an optional folder; its letter case is kept.
    EXPECT_EQ(porting::next_import_entry(top, Json{{"saves", true},
                                                   {"screenshots", "true"},
                                                   {"resourcepacks", 1},
                                                   {"shaderpacks", true}}),
              (std::vector<std::string>{"Saves", "config", "mods", "options.txt", "shaderpacks"}));
}

// The source mixes entries to copy with ones to skip. Saves is among the skipped in the first
// import, as the request does not choose it, and is copied in the second.
TEST_F(Import, CopiesTheChosenEntriesAndRecordsWhereFrom) {
    for (const char *f : {"logs/latest.log", "versions/1.20.1/1.20.1.json", "latest.log", "Mod.DLL",
                          "Saves/World/level.dat", "config/a.toml", "mods/m.jar"})
        file(f);
    Dialogs ui;
    auto id = porting::import_instance(request());
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(copied(id->id),
              (std::set<std::string>{"config", "config/a.toml", "mods", "mods/m.jar"}));
    const Json packs = stored("customPacks");
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(packs[0]["name"], "Imported");
    EXPECT_EQ(packs[0]["minecraft"], "1.20.1");
    // A loader given without a version is stored with an empty one, so the key is present in the
    // entry.
    EXPECT_EQ(packs[0]["loader"], (Json{{"type", "vanilla"}, {"version", ""}}));
    // The origin is recorded as a canonical path, so the expected value is resolved the same way.
    EXPECT_EQ(packs[0]["portedFrom"], fs::canonical(source()).string());

    // Importing the same folder under the same name a second time is allowed.
    auto again = porting::import_instance(request({{"saves", true}}));
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(copied(again->id).count("Saves/World/level.dat"));
}

// The request names fabric without a version, so a lookup comes first and is reported as a step of
// its own.
TEST_F(Import, ProgressThenDoneWithThePickedLoaderVersion) {
    for (const char *f : {"config/a", "mods/b.jar", "options.txt"})
        file(f);
    // The newer 0.16.0 is listed first but is not stable; 0.15.7 has to be picked, so neither the
    // first nor the highest version is simply taken.
    fabric_versions("1.20.1",
                    testkit::Reply::ok(R"([{"loader":{"version":"0.16.0","stable":false}},)"
                                       R"({"loader":{"version":"0.15.7","stable":true}}])",
                                       "application/json"));
    Dialogs ui;
    auto id = porting::import_instance(request({}, {{"type", "fabric"}, {"version", ""}}));
    ASSERT_TRUE(id) << id.error();
    const auto events = ui.progress();
    // The fraction counts entries already finished, and the text names the one about to start.
    // With three entries that gives 0, 1/3 and 2/3, then 1 at the end; the lookup does not advance
    // it.
    const std::vector<std::pair<std::string, double>> want = {{"Подбираем версию загрузчика…", 0},
                                                              {"Копируем config…", 0},
                                                              {"Копируем mods…", 1.0 / 3},
                                                              {"Копируем options.txt…", 2.0 / 3},
                                                              {"Готово", 1}};
    // Stops on a different count, because the loop indexes both lists.
    ASSERT_EQ(events.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(events[i].first, want[i].first);
        EXPECT_NEAR(events[i].second, want[i].second, 1e-6) << i;
    }
    EXPECT_EQ(stored("customPacks")[0]["loader"],
              (Json{{"type", "fabric"}, {"version", "0.15.7"}}));
}

TEST_F(Import, RefusalsBeforeAnythingIsCreated) {
    file("config/a");
    // Makes the loader lookup fail for the last attempt below; the requests before it are vanilla.
    fabric_versions("1.20.1", testkit::Reply::with_status(404));
    struct Case {
        Json request;
        std::string error;
    };
    Json no_dir = request();
    no_dir["gameDir"] = (env.root() / "nowhere").string();
    // A relative path gets the same answer as a missing folder.
    Json relative = request();
    relative["gameDir"] = "other/inst";
    Json no_mc = request();
    no_mc["minecraft"] = "";
    // A version holding path parts is refused with the same message as an empty one.
    Json unsafe_mc = request();
    unsafe_mc["minecraft"] = "../1.20.1";
    Json holds_us = request();
    holds_us["gameDir"] = env.data_home().string(); // the launcher's game folder lies inside
    const Case cases[] = {
        {no_dir, "Папка сборки не найдена"},
        {relative, "Папка сборки не найдена"},
        {no_mc, "Укажите версию Minecraft"},
        {unsafe_mc, "Укажите версию Minecraft"},
        {holds_us, "Эту папку нельзя импортировать: в ней лежит папка игры лаунчера, и сборка "
                   "копировалась бы сама в себя"},
    };
    for (const auto &c : cases) {
        auto r = porting::import_instance(c.request);
        ASSERT_FALSE(r) << c.request;
        EXPECT_EQ(r.error(), c.error);
    }
    // The folder and the Minecraft version are valid here, so the only thing left to fail is
    // finding a loader version.
    auto lookup = porting::import_instance(request({}, {{"type", "fabric"}, {"version", ""}}));
    ASSERT_FALSE(lookup);
    // Shows that the service was really asked, and that the refusal did not come from an earlier
    // check.
    EXPECT_GT(meta.hits("/fabric/v2/versions/loader/1.20.1"), 0u);
    // Covers all six refused requests at once, since none of them may leave anything.
    expect_nothing_created();
}

TEST_F(Import, AFailingCopyRemovesThePackAndItsFolder) {
    // This folder is small enough to copy and sorts before b-world, so there can be a finished
    // part to remove when the big file fails.
    file("a-config/small", "ok");
    // 2 MiB, twice the limit set below.
    file("b-world/big", std::string(2 << 20, 'x'));
    // Writes past 1 MiB fail (as root, permissions would not stop a copy).
    auto r = [&] {
        FileSizeLimit limit(1 << 20);
        return porting::import_instance(request());
    }();
    ASSERT_FALSE(r);
    // The message starts with the top-level entry that failed, not with the file deep inside it.
    EXPECT_EQ(r.error().rfind("b-world: ", 0), 0u) << r.error();
    expect_nothing_created();
}

// The player's own links (a shared mods or saves folder, a shared jar) are followed wherever
// they lead; every other link is left out and named, and nothing is entered twice.
TEST_F(Import, FollowsThePlayersLinksAndNamesTheOthers) {
    file("config/a.toml", "a");
    file("config/sub/b.toml", "b");
    // The shared folder lies outside the instance, so the test shows links being followed beyond
    // the source folder.
    const fs::path common = env.home() / "common";
    fs::create_directories(common / "mods");
    testkit::write_all(common / "mods" / "lib.jar", "lib");
    testkit::write_all(common / "one.jar", "one");
    fs::create_directories(common / "saves" / "w");
    testkit::write_all(common / "saves" / "w" / "level.dat", "w");
    fs::create_directory_symlink(common / "mods", source() / "mods");
    fs::create_directory_symlink(common / "saves", source() / "saves");
    // A link inside a linked folder: the jar must arrive through both. The next one has no target
    // and has to be named instead.
    fs::create_symlink(common / "one.jar", common / "mods" / "one.jar");
    fs::create_symlink(common / "gone.jar", common / "mods" / "gone.jar");
    fs::create_symlink("gone.txt", source() / "options.txt");
    // Resolves to the instance folder itself, so following it would enter config again without
    // end.
    fs::create_directory_symlink("..", source() / "config" / "loop");
    fs::create_directory_symlink("/", source() / "config" / "root");
    fs::create_symlink("/etc/hostname", source() / "config" / "outside");
    fs::create_directory_symlink("../saves", source() / "config" / "saves-link");
    // The target is a regular file right beside the link, yet a link in config is still left out.
    // The one in config/sub points at nothing, as that folder has no a.toml.
    fs::create_symlink("a.toml", source() / "config" / "alias.toml");
    fs::create_symlink("a.toml", source() / "config" / "sub" / "alias.toml");
    // An absolute link to a folder that is copied anyway; following it would bring config in
    // twice.
    fs::create_directory_symlink(source() / "config", source() / "kubejs");
    // Opening a FIFO for reading can block until a writer appears, so the import must not try. It
    // is not copied, and it is missing from leftOut as well, because that list names links.
    ASSERT_EQ(::mkfifo((source() / "config" / "pipe").c_str(), 0600), 0);
    Dialogs ui;
    auto id = porting::import_instance(request({{"saves", true}}));
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(copied(id->id),
              (std::set<std::string>{"config", "config/a.toml", "config/sub", "config/sub/b.toml",
                                     "mods", "mods/lib.jar", "mods/one.jar", "saves", "saves/w",
                                     "saves/w/level.dat"}));
    // What was a link in the source has to be a real folder or file in the copy, so that the pack
    // does not depend on the shared one.
    for (const char *real : {"mods", "mods/one.jar", "saves"})
        EXPECT_FALSE(fs::is_symlink(game_dir() / id->id / real)) << real;
    EXPECT_EQ(testkit::read_all(game_dir() / id->id / "mods" / "one.jar"), "one");
    // Nine paths in sorted order, relative to the instance.
    EXPECT_EQ(id->leftOut,
              (std::vector<std::string>{"config/alias.toml", "config/loop", "config/outside",
                                        "config/root", "config/saves-link", "config/sub/alias.toml",
                                        "kubejs", "mods/gone.jar", "options.txt"}));
    // The closing message names the first five and counts the rest: 9 - 5 = 4.
    EXPECT_EQ(ui.progress().back().first,
              "Готово. Не перенесены ссылки: config/alias.toml, config/loop, config/outside, "
              "config/root, config/saves-link и ещё 4");
    // The players' files themselves are untouched.
    EXPECT_EQ(testkit::read_all(common / "one.jar"), "one");
    EXPECT_TRUE(fs::is_symlink(source() / "mods"));
}

// An instance's own links are followed only into the other launcher's data folder, our game
// folder, or the home folder outside its hidden folders: never to home itself, a hidden folder,
// a folder above the instance or anywhere else.
TEST_F(Import, InstanceLinksAreFollowedOnlyWithinTheirBound) {
    // The game folder lies one level below the instance, and the instance two levels below the
    // other launcher's data folder. The bounds checked here depend on that nesting.
    const fs::path prism = env.data_home() / "PrismLauncher";
    const fs::path inst = prism / "instances" / "inst";
    const fs::path game = inst / "minecraft";
    const fs::path home = env.home();
    // Each folder gets one file named f, so a followed link shows up as its own name plus "/f".
    for (const fs::path &dir :
         {prism / "common" / "pack", prism / "common" / "near", game_dir() / "other" / "pack",
          home / "Documents" / "x", home / "Documents" / "y", home / ".ssh",
          home / ".local" / "share" / "keys", home / "Documents" / "worlds"}) {
        fs::create_directories(dir);
        testkit::write_all(dir / "f", "x");
    }
    fs::create_directories(game / "resourcepacks");
    testkit::write_all(inst / "mmc-pack.json", "{}");
    // Two links that both lie in an ordinary folder of home. One ends in home and one in /etc, so
    // the pair shows that the final target counts and not the first step.
    fs::create_directory_symlink(home / "Documents" / "y", home / "Documents" / "to-y");
    fs::create_directory_symlink("/etc", home / "Documents" / "to-etc");
    // One row for each link made in resourcepacks. The relative target climbs from there through
    // minecraft, inst and instances to the launcher's folder, then goes down to common/near.
    struct Case {
        const char *name;
        fs::path target;
        bool followed;
    } const cases[] = {
        {"launcher", prism / "common" / "pack", true},
        {"game", game_dir() / "other" / "pack", true},
        {"documents", home / "Documents" / "x", true},
        {"relative", "../../../../common/near", true},
        {"chain-in", home / "Documents" / "to-y", true},
        {"home", home, false},
        {"ssh", home / ".ssh", false},
        {"in-hidden", home / ".local" / "share" / "keys", false},
        {"instance", inst, false},
        {"launcher-folder", prism, false},
        {"root", "/", false},
        {"tmp", "/tmp", false},
        {"etc", "/etc", false},
        {"chain-out", home / "Documents" / "to-etc", false},
        {"dangling", home / "Documents" / "none", false},
    };
    // The saves names come from the top-level saves link made further down; the loop adds two
    // names for each followed case.
    std::set<std::string> want = {"resourcepacks", "saves", "saves/f"};
    std::vector<std::string> left = {"config", "mods", "options.txt"};
    for (const auto &c : cases) {
        fs::create_directory_symlink(c.target, game / "resourcepacks" / c.name);
        const std::string at = std::string("resourcepacks/") + c.name;
        // A refused link adds nothing to the copy and exactly one name to the left-out list.
        if (c.followed)
            want.insert({at, at + "/f"});
        else
            left.push_back(at);
    }
    // The cases are not in alphabetical order. The first three names can stay in place, as
    // "config", "mods" and "options.txt" all sort before "resourcepacks/".
    std::sort(left.begin() + 3, left.end());
    // Private keys and the whole disk, as a player's link might lead.
    fs::create_directory_symlink(home / ".ssh", game / "config");
    // A top-level mods link is normally followed, so this shows that the bound applies to the
    // player's own links too.
    fs::create_directory_symlink("/", game / "mods");
    fs::create_symlink(home / ".ssh" / "f", game / "options.txt");
    // Unlike the three above, this leads to an ordinary folder in home and is followed, provided
    // the request chooses saves.
    fs::create_directory_symlink(home / "Documents" / "worlds", game / "saves");
    Dialogs ui;
    Json req = request({{"saves", true}, {"resourcepacks", true}});
    // The request names the game folder inside the instance, not the instance folder itself.
    req["gameDir"] = game.string();
    auto id = porting::import_instance(req);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(copied(id->id), want);
    EXPECT_EQ(id->leftOut, left);
    // Only the beginning is compared, enough to show that the message keeps the sorted order.
    EXPECT_EQ(ui.progress().back().first.rfind(
                  "Готово. Не перенесены ссылки: config, mods, options.txt, resourcepacks/", 0),
              0u)
        << ui.progress().back().first;
}

// The group write bit in 0775 and the narrow 0600 have to survive, so the modes cannot be left to
// the umask: with 022, a file created as 0775 would end up as 0755.
TEST_F(Import, CopiesKeepPermissionBitsWithoutSetId) {
    file("config/run.sh", "#!/bin/sh\n");
    file("config/private.txt", "p");
    file("config/setid", "s");
    fs::permissions(source() / "config" / "run.sh", fs::perms(0755));
    fs::permissions(source() / "config" / "private.txt", fs::perms(0600));
    // Set after the file is written, since writing to a file may clear its set-id bits.
    ASSERT_EQ(::chmod((source() / "config" / "setid").c_str(), 06775), 0);
    Dialogs ui;
    auto id = porting::import_instance(request());
    ASSERT_TRUE(id) << id.error();
    auto mode = [&](const char *name) {
        struct stat st {};
        EXPECT_EQ(::stat((game_dir() / id->id / "config" / name).c_str(), &st), 0) << name;
        // The mask 07777 keeps the set-id and sticky bits, so a copied one would show: 06775
        // instead of the expected 0775.
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode("run.sh"), 0755u);
    EXPECT_EQ(mode("private.txt"), 0600u);
    EXPECT_EQ(mode("setid"), 0775u);
}

TEST_F(Import, CopyTreeCopiesAFileOrAFolder) {
    file("one.txt", "1");
    file("tree/sub/two.txt", "2");
    fs::create_symlink("two.txt", source() / "tree" / "sub" / "alias");
    auto from = platform::Folder::open(source());
    // The out folder does not exist yet; the second argument has it created.
    auto out = platform::Folder::open(env.root() / "out", true);
    ASSERT_TRUE(from && out);
    std::vector<std::string> left_out;
    ASSERT_TRUE(porting::copy_tree_into(*from, "one.txt", *out, "one.txt", left_out));
    EXPECT_EQ(testkit::read_all(env.root() / "out" / "one.txt"), "1");
    ASSERT_TRUE(porting::copy_tree_into(*from, "tree", *out, "tree", left_out));
    EXPECT_EQ(testkit::read_all(env.root() / "out" / "tree" / "sub" / "two.txt"), "2");
    // The list gathers names over both calls, and the single file added none. The link's path
    // starts at the name given to the call, hence "tree/sub/alias".
    EXPECT_EQ(left_out, std::vector<std::string>{"tree/sub/alias"});
    // Into itself: the copy made inside is not copied again.
    auto tree = from->folder("tree");
    ASSERT_TRUE(tree);
    // The destination lies inside the folder being copied. Without a guard the walk would meet
    // "again" and copy it into itself over and over.
    ASSERT_TRUE(porting::copy_tree_into(*from, "tree", *tree, "again", left_out));
    EXPECT_EQ(testkit::read_all(source() / "tree" / "again" / "sub" / "two.txt"), "2");
    EXPECT_FALSE(fs::exists(source() / "tree" / "again" / "again"));
}

TEST_F(Import, InspectReadsLaunchersFirstThenAPlainFolder) {
    const fs::path picked = env.root() / "Picked 1.19.2";
    // The jar asks for 1.20.4 and the folder name says 1.19.2, so the expected 1.20.4 shows that
    // the jar wins. The game folder is found in .minecraft below the picked one.
    make_jar(picked / ".minecraft" / "mods" / "f.jar",
             {{"fabric.mod.json", R"({"depends":{"minecraft":"1.20.4"}})"}});
    auto plain = porting::inspect_folder(picked);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, (Json{{"minecraft", "1.20.4"},
                            {"loader", {{"type", "fabric"}, {"version", ""}}},
                            {"guessed", true},
                            {"name", "Picked 1.19.2"},
                            {"gameDir", (picked / ".minecraft").string()},
                            {"launcher", "Папка"},
                            {"mods", 1}}));

    // An ATLauncher instance whose folder name would also give a Modrinth guess.
    const fs::path at = env.root() / "AT 1.18.2";
    fs::create_directories(at);
    testkit::write_all(at / "instance.json",
                       R"({"id":"1.20.1","launcher":{"name":"AT","loaderVersion":{}}})");
    auto exact = porting::inspect_folder(at);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ((*exact)["launcher"], "ATLauncher");
    // The version comes from instance.json, although the folder name mentions 1.18.2.
    EXPECT_EQ((*exact)["minecraft"], "1.20.1");

    // A version in the name is not enough: without mods or config the folder is refused.
    fs::create_directories(env.root() / "empty 1.20.1");
    auto none = porting::inspect_folder(env.root() / "empty 1.20.1");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "В этой папке нет сборки Minecraft (не найдены mods или config)");
}

// How often any process opens the file while `work` runs.
int opens_of(const fs::path &file, const std::function<void()> &work) {
    // The watch is set before the work starts, so no open is missed. Non-blocking mode lets the
    // reading loop end once the queue is empty instead of waiting for more events.
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(fd, 0);
    // Closes are watched too: the queue folds repeated identical events into one.
    EXPECT_GE(inotify_add_watch(fd, file.c_str(), IN_OPEN | IN_CLOSE), 0);
    work();
    int n = 0;
    // The buffer is read as event records, so it needs their alignment.
    alignas(inotify_event) char buf[4096];
    for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;)
        for (char *p = buf; p < buf + got;) {
            const auto *e = reinterpret_cast<const inotify_event *>(p);
            n += (e->mask & IN_OPEN) ? 1 : 0;
            // Records vary in size: the fixed part is followed by len bytes of name, and both have
            // to be skipped to reach the next one.
            p += sizeof(inotify_event) + e->len;
        }
    close(fd);
    return n;
}

TEST_F(Import, InspectOfAPlainFolderGuessesItsModsOnce) {
    const fs::path picked = env.root() / "Plain";
    const fs::path jar = picked / "mods" / "f.jar";
    make_jar(jar, {{"fabric.mod.json", R"({"depends":{"minecraft":"1.20.4"}})"}});
    // One guess is measured rather than assumed, as reading a jar may open it more than once. The
    // inspection below must need exactly the same number.
    const int one_guess = opens_of(jar, [&] { (void)porting::guess_from_mods(picked); });
    // Without this, two zeros would compare equal and prove nothing.
    ASSERT_GT(one_guess, 0);
    // Starts as an error, so the later check fails if the lambda did not run.
    util::Result<Json> got = util::err("not run");
    EXPECT_EQ(opens_of(jar, [&] { got = porting::inspect_folder(picked); }), one_guess);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (Json{{"minecraft", "1.20.4"},
                          {"loader", {{"type", "fabric"}, {"version", ""}}},
                          {"guessed", true},
                          {"name", "Plain"},
                          {"gameDir", picked.string()},
                          {"launcher", "Папка"},
                          {"mods", 1}}));
}

TEST_F(Import, CommandsAskTheirDialogsAndACancelIsNull) {
    Dialogs ui;
    // No answer is set, so the folder dialog is cancelled and the result is null without an error.
    EXPECT_EQ(*api::dispatch("port:inspect", Json()), Json());
    ASSERT_EQ(ui.asked().size(), 1u);
    EXPECT_TRUE(ui.asked()[0].folder);
    EXPECT_EQ(ui.asked()[0].title, "Папка сборки другого лаунчера");

    file("config/a");
    ui.answer(source().string());
    auto found = api::dispatch("port:inspect", Json());
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["launcher"], "Папка");
    // The inspection's answer is used as the import request, so its keys (gameDir, name, loader)
    // have to stay the ones the import reads. The Minecraft version is filled in by the test, as a
    // lone config file does not tell it.
    Json req = *found;
    req["minecraft"] = "1.20.1";
    auto id = api::dispatch("port:import", req);
    ASSERT_TRUE(id) << id.error();
    // The command returns the bare id, while import_instance() also carries the left-out links.
    ASSERT_TRUE(id->is_string());
    EXPECT_TRUE(fs::exists(game_dir() / id->get<std::string>() / "config" / "a"));
    // A null request is answered like a missing folder.
    EXPECT_EQ(api::dispatch("port:import", Json()).error(), "Папка сборки не найдена");
}

} // namespace
