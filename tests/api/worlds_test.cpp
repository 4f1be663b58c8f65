/*
 * Drives the listing, backup and trash commands for the saved worlds of one pack and checks both
 * the answer and what is left on disk. Each test first builds a TempEnv, then writes worlds under
 * the folder that pack() resolves, calls the code and compares the result with hand-computed
 * sizes, times, names or messages. Refusal tests also check that nothing was created or moved, so
 * a check that ran after a disk change would be caught. The two bodies that reach the desktop
 * through GLib are plain functions run by in_fresh_process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "api/dispatch.h"
#include "api/pack_files.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "store/store.h"
#include "support/fresh_process.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::Json;

// The same text answers a bad world name and a bad pack id. It differs from "Мир не найден", which
// is kept for a well-formed name with no world behind it.
const std::string kBadName = "Неверное имя";

// last_write_time takes a file_clock time, whose epoch need not be 1970, hence the conversion.
// Negative seconds give a date before 1970. Call it after the folder's entries are written,
// because adding an entry updates the folder's own time.
void set_mtime(const fs::path &p, int64_t seconds_since_1970) {
    auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(seconds_since_1970));
    fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

// Makes the desktop's default application for folders and PNG pictures a recorder that leaves
// a link named "opened" to whatever it was asked to open.
fs::path record_opened_files(const testkit::TempEnv &env) {
    // Nothing exists at this path until the recorder runs, so the link's presence proves that
    // something was opened and its target tells what.
    const fs::path marker = env.root() / "opened";
    // The desktop replaces %f with the path being opened. With -T, ln treats the marker as the
    // link's own name; without it, a second run would follow the existing link and put a new one
    // inside the opened folder.
    testkit::write_all(env.data_home() / "applications" / "zelto-test-recorder.desktop",
                       "[Desktop Entry]\nType=Application\nName=Recorder\nExec=/bin/ln -sT %f " +
                           marker.string() + "\nMimeType=image/png;inode/directory;\n");
    testkit::write_all(env.root() / "config" / "mimeapps.list",
                       "[Default Applications]\nimage/png=zelto-test-recorder.desktop\n"
                       "inode/directory=zelto-test-recorder.desktop\n");
    return marker;
}

// The recorder is a separate process that may finish after the command returns, so the link is
// polled: 100 tries of 50 ms, about 5 seconds, then nullopt. An error from read_symlink just means
// "not there yet".
std::optional<fs::path> wait_for_opened(const fs::path &marker) {
    for (int i = 0; i < 100; ++i) {
        std::error_code ec;
        auto target = fs::read_symlink(marker, ec);
        if (!ec)
            return target;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// Reads the archive with an outside tool, one entry name per output line. A tool that cannot start
// or exits with an error gives an empty list, which then fails the caller's searches for expected
// entries.
std::vector<std::string> zip_listing(const fs::path &zip) {
    auto run = platform::run_process(
        {.program = "/usr/bin/bsdtar", .args = {"-tf", zip.string()}, .cwd = {}, .hidden = true});
    std::vector<std::string> names;
    if (!run || run->exit_code != 0)
        return names;
    size_t start = 0;
    while (start < run->out.size()) {
        size_t end = run->out.find('\n', start);
        // The last line may lack a newline. For "a\nb" the names are [0,1) and [2,3), then start
        // becomes 4 and the loop ends; for "a\n" start becomes 2, the size, so no empty name is
        // added.
        if (end == std::string::npos)
            end = run->out.size();
        names.push_back(run->out.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Asked anew on each call and never cached, since every test has its own TempEnv. The result is
// dereferenced unchecked, which holds because the id is a valid one.
fs::path pack() {
    return *store::instance_dir("my-pack");
}

Json world_arg(const std::string &name, const std::string &id = "my-pack") {
    return Json{{"id", id}, {"name", name}};
}

// Two worlds share the time 1700000000 and come out ordered by name; "Мир 1" at 1600000000 follows
// although its name and size would not put it there by accident.
TEST(Worlds, ListsWorldFoldersNewestFirstWithSizeTimeAndIcon) {
    testkit::TempEnv env;
    EXPECT_EQ(*api::cmd_worlds_list(Json("my-pack")), Json::array()) << "no saves folder";

    const fs::path saves = pack() / "saves";
    // A plain file among the worlds must not appear in the list.
    testkit::write_all(saves / "notes.txt", "not a world");
    testkit::write_all(saves / "Мир 1" / "level.dat", std::string(10, 'L'));
    testkit::write_all(saves / "Мир 1" / "region" / "r.0.0.mca", std::string(20, 'R'));
    testkit::write_all(saves / "Мир 1" / "icon.png", "hello");
    set_mtime(saves / "Мир 1" / "level.dat", 1600000000);
    set_mtime(saves / "Мир 1", 1000000000); // only level.dat dates a world that has one
    fs::create_directories(saves / "b-no-level");
    // The folder has no level.dat, so its own time is the one that must be reported.
    set_mtime(saves / "b-no-level", 1700000000);
    fs::create_directories(saves / "a-same-time");
    set_mtime(saves / "a-same-time", 1700000000);
    // A linked world is no world of this pack: it is neither listed nor read.
    testkit::write_all(env.root() / "elsewhere" / "level.dat", "abc");
    fs::create_directory_symlink(env.root() / "elsewhere", saves / "linked");

    auto listed = api::cmd_worlds_list(Json("my-pack"));
    ASSERT_TRUE(listed.ok());
    // Size 35 is 10 + 20 + 5, so the icon's "hello" counts too. Times are milliseconds: 1600000000
    // s becomes 1600000000000. A world without an icon carries null rather than lacking the key.
    const Json expected = Json::parse(R"([
        {"name":"a-same-time","size":0,"modified":1700000000000,"icon":null},
        {"name":"b-no-level","size":0,"modified":1700000000000,"icon":null},
        {"name":"Мир 1","size":35,"modified":1600000000000,"icon":"data:image/png;base64,aGVsbG8="}])");
    EXPECT_EQ(*listed, expected);

    // A bad pack id or a value that is not text lists as empty instead of failing, unlike the
    // backup command, which refuses it.
    for (const Json &bad : {Json("../my-pack"), Json("мой"), Json(7), Json()})
        EXPECT_EQ(*api::cmd_worlds_list(bad), Json::array()) << bad;
}

// Only the two real files count, 7 + 5 = 12 bytes; every link below would add to that or break the
// walk if it were followed.
TEST(Worlds, FolderSizeNeverFollowsLinks) {
    testkit::TempEnv env;
    const fs::path world = pack() / "saves" / "w";
    testkit::write_all(world / "level.dat", std::string(7, 'x'));
    testkit::write_all(world / "data" / "a.dat", std::string(5, 'x'));
    testkit::write_all(env.root() / "big.bin", std::string(100000, 'x'));
    // "." leads back to the world itself, ".." from data does the same one level down, and "/"
    // opens the whole file system. Following the first two would repeat the same files.
    fs::create_directory_symlink(".", world / "loop");
    fs::create_directory_symlink("..", world / "data" / "up");
    fs::create_directory_symlink("/", world / "root");
    // A link to a file is a separate case from a link to a folder: following it would add 100000
    // bytes.
    fs::create_symlink(env.root() / "big.bin", world / "big-link");
    // The target does not exist, so asking for its size would fail; the world must still be
    // listed.
    fs::create_symlink(world / "dangling", world / "dangling-link");

    auto listed = api::list_worlds("my-pack");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["size"], 12);
}

TEST(Worlds, ModificationTimeIsZeroWhenUnknownOrBefore1970) {
    testkit::TempEnv env;
    testkit::write_all(env.root() / "old", "x");
    auto root = platform::Folder::open(env.root());
    ASSERT_TRUE(root.ok());
    // One day before 1970. The result is unsigned, so a negative time has to become 0 instead of
    // wrapping to a huge number.
    set_mtime(env.root() / "old", -86400);
    EXPECT_EQ(api::mtime_ms(root->entry("old")), 0u);
    EXPECT_EQ(api::mtime_ms(root->entry("missing")), 0u);
    set_mtime(env.root() / "old", 1234567890);
    EXPECT_EQ(api::mtime_ms(root->entry("old")), 1234567890000u);
}

// Each character outside the kept set becomes one underscore, counted by character and not by
// byte: " (" gives two, and "²", two bytes in UTF-8, gives one. Letters of other scripts stay.
TEST(Worlds, BackupNameKeepsLettersDigitsDashesAndDots) {
    struct Case {
        std::string world, zip;
    } cases[] = {
        {"Мир 1 (copy)", "Мир_1__copy_-1700000000.zip"},
        {"New World-2.0", "New_World-2.0-1700000000.zip"},
        {"@x", "_x-1700000000.zip"},
        {"日本語 ²", "日本語__-1700000000.zip"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(api::world_backup_name(c.world, 1700000000), c.zip);
}

// Runs in a fresh process: the desktop's default application is found through GLib.
void backup_zips_the_world_and_shows_the_backups_folder() {
    testkit::TempEnv env;
    const fs::path marker = record_opened_files(env);
    const fs::path saves = pack() / "saves";
    const fs::path backups = pack() / "backups";
    // One name has blanks and brackets, one starts with a dash and could be taken for an option,
    // and one starts with "@", which bsdtar gives a special meaning.
    for (const std::string name : {"Мир 1 (copy)", "-w", "@x"}) {
        testkit::write_all(saves / name / "level.dat", "level of " + name);
        testkit::write_all(saves / name / "region" / "r.0.0.mca", "region");
    }
    // "@x" must not be read as "copy the entries of the archive x".
    testkit::write_all(saves / "x", "not an archive");

    for (const std::string name : {"Мир 1 (copy)", "-w", "@x"}) {
        // Starts each round without earlier zips, so that exactly one file must be there
        // afterwards.
        fs::remove_all(backups);
        // Cut to whole seconds like the stamp in the zip name, so a backup made within this same
        // second still passes the lower bound.
        const uint64_t before = store::now_ms() / 1000;
        auto done = api::cmd_worlds_backup(world_arg(name));
        ASSERT_TRUE(done.ok()) << name << ": " << done.error();
        EXPECT_TRUE(done->is_null());
        std::vector<fs::path> zips;
        for (const auto &e : fs::directory_iterator(backups))
            zips.push_back(e.path());
        ASSERT_EQ(zips.size(), 1u) << name;
        const std::string zip_name = zips[0].filename().string();
        // With time 0 the name ends in "0.zip", five characters. Cutting them from "_x-0.zip"
        // leaves "_x-", the part that does not depend on the clock.
        const std::string prefix = api::world_backup_name(name, 0);
        EXPECT_EQ(zip_name.rfind(prefix.substr(0, prefix.size() - 5), 0), 0u) << zip_name;
        // stoull stops at the first character that is no digit, so "1700000000.zip" reads as
        // 1700000000.
        const uint64_t seconds = std::stoull(zip_name.substr(prefix.size() - 5));
        EXPECT_GE(seconds, before);
        EXPECT_LE(seconds, store::now_ms() / 1000);

        auto names = zip_listing(zips[0]);
        EXPECT_NE(std::find(names.begin(), names.end(), name + "/level.dat"), names.end()) << name;
        EXPECT_NE(std::find(names.begin(), names.end(), name + "/region/r.0.0.mca"), names.end());
        // Every entry must lie under the world's own folder, so unpacking yields one folder and
        // nothing beside it.
        for (const auto &n : names)
            EXPECT_EQ(n.rfind(name + "/", 0), 0u) << n;
    }
    // All rounds open the same folder, so one check after the loop is enough. Both paths are made
    // canonical because the temporary folder may itself be reached through a link.
    auto opened = wait_for_opened(marker);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(fs::weakly_canonical(*opened), fs::weakly_canonical(backups));
}

TEST(Worlds, BackupZipsTheWorldAndShowsTheBackupsFolder) {
    testkit::in_fresh_process(backup_zips_the_world_and_shows_the_backups_folder);
}

TEST(Worlds, BackupAndTrashRefuseNamesThatAreNotOneEntry) {
    testkit::TempEnv env;
    fs::create_directories(pack() / "saves" / "w");
    // The backslash and colon names are legal on Linux and still refused. The last name needs an
    // explicit length of 2, or the string would end before its zero byte and become the valid "w".
    for (const std::string &name : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "C:x",
                                                            "w\n", std::string("w\0", 2)}) {
        for (auto command : {api::cmd_worlds_backup, api::cmd_worlds_trash}) {
            auto r = command(world_arg(name));
            ASSERT_FALSE(r.ok()) << name;
            EXPECT_EQ(r.error(), kBadName) << name;
        }
    }
    for (const std::string id : {"", "..", "../my-pack", "my pack"}) {
        auto r = api::cmd_worlds_backup(world_arg("w", id));
        ASSERT_FALSE(r.ok()) << id;
        EXPECT_EQ(r.error(), kBadName) << id;
    }
    // An argument that is not an object is refused as well; its message is left open.
    EXPECT_FALSE(api::cmd_worlds_backup(Json("w")).ok());
    // The world is untouched and neither folder was created, so each refusal came before any
    // change on disk.
    EXPECT_TRUE(fs::exists(pack() / "saves" / "w"));
    EXPECT_FALSE(fs::exists(pack() / "backups"));
    EXPECT_FALSE(fs::exists(env.data_home() / "Trash" / "files"));
}

TEST(Worlds, BackupOfAMissingWorldIsRefusedAndLeavesNoFile) {
    testkit::TempEnv env;
    // The answer must be the same whether the saves folder is absent or merely empty.
    for (bool with_saves : {false, true}) {
        if (with_saves)
            fs::create_directories(pack() / "saves");
        auto r = api::cmd_worlds_backup(world_arg("gone"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Мир не найден");
    }
    EXPECT_FALSE(fs::exists(pack() / "backups"));
}

// The tool itself fails (a world it cannot read): the error is the tool's, and no zip (not
// even an empty one) is left in the backups folder.
TEST(Worlds, FailedBackupLeavesNoFile) {
    testkit::TempEnv env;
    const fs::path world = pack() / "saves" / "w";
    testkit::write_all(world / "level.dat", "level");
    testkit::write_all(world / "secret" / "a.dat", "a");
    fs::permissions(world / "secret", fs::perms::none);
    // A user such as root can read the folder despite its mode, so the tool would not fail and the
    // test would prove nothing.
    if (::access((world / "secret").c_str(), R_OK) == 0)
        GTEST_SKIP() << "running with permissions that read any folder";
    auto r = api::cmd_worlds_backup(world_arg("w"));
    // Restored before the assertions, since a failed ASSERT returns at once and would leave a
    // folder that cannot be cleaned up.
    fs::permissions(world / "secret", fs::perms::owner_all);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("secret"), std::string::npos) << r.error();
    // is_empty fails on a missing folder, so this also shows that the backups folder is already
    // made when the tool runs.
    EXPECT_TRUE(fs::is_empty(pack() / "backups"));
}

// A game folder setting that is no absolute path used to put packs and backups into the
// working folder; now the default folder is used.
TEST(Worlds, OddGameDirBacksUpIntoTheDefaultFolder) {
    testkit::TempEnv env;
    const fs::path cwd = env.root() / "cwd";
    fs::create_directories(cwd);
    // The working folder belongs to the whole process, so it is put back at the end for later
    // tests.
    const fs::path old_cwd = fs::current_path();
    fs::current_path(cwd);
    // Spelled out instead of calling pack(), because pack() depends on the very setting under
    // test.
    const fs::path def = env.data_dir() / "instances" / "my-pack";
    testkit::write_all(def / "saves" / "w" / "level.dat", "level");
    for (const Json &odd : {Json(123), Json::array(), Json::object(), Json("relative"), Json("")}) {
        store::set_settings(Json{{"gameDir", odd}});
        fs::remove_all(def / "backups");
        auto done = api::cmd_worlds_backup(world_arg("w"));
        EXPECT_TRUE(done.ok()) << odd << ": " << (done.ok() ? "" : done.error());
        EXPECT_EQ(std::distance(fs::directory_iterator(def / "backups"), fs::directory_iterator()),
                  1)
            << odd;
        EXPECT_EQ(api::list_worlds("my-pack").size(), 1u) << odd;
    }
    // Nothing may have landed in the working folder, which is where "relative" or an empty path
    // would lead.
    EXPECT_TRUE(fs::is_empty(cwd));
    fs::current_path(old_cwd);
}

TEST(Worlds, TrashIsRefusedWhileTheGameRuns) {
    testkit::TempEnv env;
    testkit::write_all(pack() / "saves" / "w" / "level.dat", "x");
    ASSERT_TRUE(api::acquire_busy().ok());
    auto refused = api::cmd_worlds_trash(world_arg("w"));
    // Released before the assertions: a failed ASSERT returns at once and would leave the game
    // marked as running for later tests.
    api::release_busy();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Закройте игру, чтобы удалять миры");
    EXPECT_TRUE(fs::exists(pack() / "saves" / "w" / "level.dat"));
    EXPECT_FALSE(fs::exists(env.data_home() / "Trash"));
}

// Runs in a fresh process, so the trash GLib finds is the one of this TempEnv.
void trash_moves_the_world_into_the_users_trash() {
    testkit::TempEnv env;
    const std::string name = "Мир -1";
    testkit::write_all(pack() / "saves" / name / "level.dat", "level");
    testkit::write_all(pack() / "saves" / "other" / "level.dat", "keep");

    auto done = api::cmd_worlds_trash(world_arg(name));
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_TRUE(done->is_null());
    EXPECT_FALSE(fs::exists(pack() / "saves" / name));
    EXPECT_EQ(testkit::read_all(env.data_home() / "Trash" / "files" / name / "level.dat"), "level");
    // The desktop trash keeps the data under "files" and a matching record under "info"; without
    // the record, a file manager could not restore the world.
    EXPECT_TRUE(fs::exists(env.data_home() / "Trash" / "info" / (name + ".trashinfo")));
    EXPECT_TRUE(fs::exists(pack() / "saves" / "other" / "level.dat"));

    // The world is gone from saves, so a second call gets the "not found" answer rather than a
    // repeated success.
    auto again = api::cmd_worlds_trash(world_arg(name));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "Мир не найден");
}

TEST(Worlds, TrashMovesTheWorldIntoTheUsersTrash) {
    testkit::in_fresh_process(trash_moves_the_world_into_the_users_trash);
}

} // namespace
