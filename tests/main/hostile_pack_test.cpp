// A pack folder holding links where the game does not follow them, and special files: every
// command that touches a pack folder, and the screenshot route, run against each planting.
// Nothing outside the pack folder is read, written or deleted, nothing blocks, and every answer
// is an empty list, null or a Russian error. The player's own links (a shared screenshots,
// resourcepacks or saves folder, a shared options.txt) are followed as the game follows them,
// and never written through.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>

#include "api/dispatch.h"
#include "main/asset_server.h"
#include "store/store.h"
#include "support/temp_env.h"
#include "util/base64.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::Json;

// The text is 100007 bytes long and starts with the word that the end of the test searches for.
// The outside options.txt carries the same word in its values, so one search covers both sources.
const std::string kCanary = "CANARY-" + std::string(100000, 'c');
// Compared for equality with the answer of options:sync, so it has to match the command's text
// byte for byte.
const std::string kNoOptions = "В этой сборке ещё нет настроек игры: запустите её хотя бы раз";

// In UTF-8 the Russian letters start with byte 0xD0 or 0xD1, so one such byte is enough. An empty
// text gives false, which makes an error without words fail as well.
bool has_cyrillic(const std::string &text) {
    return text.find("\xD0") != std::string::npos || text.find("\xD1") != std::string::npos;
}

// What a command or the route answered, as text; "<blocked>" when it did not end in 2 s.
std::string bounded(std::function<std::string()> run) {
    // The promise is shared between this call and the thread, because a run that ends after the
    // two seconds still has to find it alive when it sets its value.
    auto done = std::make_shared<std::promise<std::string>>();
    auto answer = done->get_future();
    // Detached, since joining a thread that is stuck in a read would hang the test itself. The
    // future of a std::async call would do the same in its destructor.
    std::thread([run = std::move(run), done] { done->set_value(run()); }).detach();
    if (answer.wait_for(2s) != std::future_status::ready)
        return "<blocked>";
    return answer.get();
}

// There are three outcomes: ok with a value, not ok with an error, and blocked with neither. A
// blocked answer has ok false and an empty error, so both expect_error and expect_value fail on
// it.
struct Answer {
    bool ok = false;
    Json value;        // when ok
    std::string error; // when not
    bool blocked = false;
};

// Since bounded carries only text, the result travels with a tag in front and is taken apart again
// here. "ok:null" becomes a null value, and "err:" followed by a message becomes that message.
Answer command(const std::string &name, const Json &arg) {
    auto text = bounded([&] {
        auto r = api::dispatch(name, arg);
        return r.ok() ? "ok:" + util::dump_compact(*r) : "err:" + r.error();
    });
    // Has to come before the tag checks: "<blocked>" has no tag, and the last return would cut it
    // to "cked>" and report that as the error.
    if (text == "<blocked>")
        return Answer{.blocked = true};
    // With position 0, rfind matches only at the start, so an error text that contains "ok:"
    // further on is not taken for a success.
    if (text.rfind("ok:", 0) == 0)
        return Answer{.ok = true, .value = Json::parse(text.substr(3))};
    return Answer{.error = text.substr(4)};
}

// One way to prepare the pack folder. The flag real_world must agree with what plant creates,
// because the test derives from it whether worlds:list gives one world or none and whether a
// backup may succeed.
struct Planting {
    const char *name;
    std::function<void(const fs::path &pack, const fs::path &outside)> plant;
    bool real_world = false; // saves/w is a real folder of the pack
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Planting &p, std::ostream *os) {
    *os << p.name;
}

// Creates the parents but not the last component, which must not exist yet, or create_symlink
// throws. For the planting that links the whole pack folder, this means only "instances" is made
// as a real folder.
void link(const fs::path &target, const fs::path &at) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

// Opening a FIFO for reading normally waits for a writer, and there is none here, so a command
// that opens it plainly shows up as blocked. The ASSERT leaves only this helper, but the failure
// still counts for the test.
void fifo(const fs::path &at) {
    fs::create_directories(at.parent_path());
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
}

// The five bytes of "level" are the size that worlds:list is expected to report.
void real_world(const fs::path &pack) {
    testkit::write_all(pack / "saves" / "w" / "level.dat", "level");
}

// The test asks for the same fixed file names whatever the planting, so a name that a planting
// lacks must get the same answer as one that is a link or a FIFO. A new planting with other names
// needs them added to the lists in the test.
const Planting kPlantings[] = {
    {"links_to_a_file_outside",
     [](const fs::path &p, const fs::path &o) {
         // The world itself is real, so only the links within it are in question: icon.png must
         // give a null icon, and big.dat must not add its 100007 bytes to the size.
         real_world(p);
         link(o / "canary.png", p / "screenshots" / "evil.png");
         link(o / "canary.png", p / "saves" / "w" / "icon.png");
         link(o / "canary.png", p / "saves" / "w" / "big.dat");
     },
     true},
    {"linked_backups",
     [](const fs::path &p, const fs::path &o) {
         real_world(p);
         link(o / "tree" / "backups", p / "backups");
     },
     true},
    {"linked_world",
     [](const fs::path &p, const fs::path &o) {
         // Here saves is a real folder and only w is a link. The target does hold a level.dat, yet
         // the pack is expected to have no world, hence no real_world flag.
         link(o / "tree" / "saves" / "w", p / "saves" / "w");
     }},
    {"linked_folders_below_the_content",
     [](const fs::path &p, const fs::path &o) {
         // The content folders are real and the links sit one level below, so this covers a
         // listing that descends into subfolders or takes "inner" for a world.
         link(o / "tree" / "screenshots", p / "screenshots" / "inner");
         link(o / "tree" / "saves", p / "saves" / "inner");
     }},
    {"linked_pack_folder", [](const fs::path &p, const fs::path &o) { link(o / "tree", p); }},
    {"fifos",
     [](const fs::path &p, const fs::path &) {
         real_world(p);
         fifo(p / "screenshots" / "x.png");
         fifo(p / "resourcepacks" / "f.zip");
         fifo(p / "options.txt");
         fifo(p / "saves" / "w" / "icon.png");
     },
     true},
    {"links_to_dev_zero",
     [](const fs::path &p, const fs::path &) {
         // Reading /dev/zero never reaches an end, so code that reads a whole file without
         // checking its type would not finish, unlike with a link to an ordinary file.
         real_world(p);
         link("/dev/zero", p / "screenshots" / "zero.png");
         link("/dev/zero", p / "resourcepacks" / "zero.zip");
         link("/dev/zero", p / "options.txt");
         link("/dev/zero", p / "saves" / "w" / "icon.png");
     },
     true},
    {"folder_named_like_a_picture",
     [](const fs::path &p, const fs::path &) {
         // The name passes for a picture but belongs to a folder, so a check of the extension
         // alone is not enough to answer 404 or to keep it out of the list.
         testkit::write_all(p / "screenshots" / "x.png" / "a.png", "inner");
     }},
};

class HostilePack : public ::testing::TestWithParam<Planting> {};

TEST_P(HostilePack, NothingOutsideIsTouchedAndNothingBlocks) {
    testkit::TempEnv env;
    const fs::path outside = env.root() / "outside";
    const fs::path pack = env.data_dir() / "instances" / "p";
    testkit::write_all(outside / "canary.png", kCanary);
    testkit::write_all(outside / "options.txt", "fov:CANARY\nkey_key.jump:CANARY\n");
    // The tree is laid out like a pack, so a link into it leads to the very names the commands
    // look for. Each of these files holds the canary.
    for (const char *file : {"screenshots/a.png", "resourcepacks/a.zip", "saves/w/level.dat",
                             "saves/w/icon.png", "options.txt"})
        testkit::write_all(outside / "tree" / file, kCanary);
    fs::create_directories(outside / "tree" / "backups");
    // The source pack of options:sync, with p installed as one of its targets.
    testkit::write_all(env.data_dir() / "instances" / "src" / "options.txt", "fov:0.5\n");
    {
        // The inner block destroys g before the first command runs on its own thread.
        auto g = store::lock();
        g.doc()["installed"] = Json{{"src", Json::object()}, {"p", Json::object()}};
    }
    // Folders shown to the desktop go to a recorder, not to a real file manager.
    testkit::write_all(env.data_home() / "applications" / "zelto-test-recorder.desktop",
                       "[Desktop Entry]\nType=Application\nName=Recorder\nExec=/bin/true %f\n"
                       "MimeType=image/png;inode/directory;\n");
    testkit::write_all(env.root() / "config" / "mimeapps.list",
                       "[Default Applications]\nimage/png=zelto-test-recorder.desktop\n"
                       "inode/directory=zelto-test-recorder.desktop\n");
    // Nothing may create the pack folder before this, because one planting makes the folder itself
    // a link. The snapshot follows, so it describes the outside as the commands first meet it.
    GetParam().plant(pack, outside);
    const auto before = testkit::tree_snapshot(outside);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> answers;

    // Both helpers also collect the answer's text, so that the search for the canary at the end
    // covers errors as well as values.
    auto expect_error = [&](const Answer &a, const std::string &what) {
        EXPECT_FALSE(a.blocked) << what;
        EXPECT_FALSE(a.ok) << what << ": " << a.value;
        EXPECT_TRUE(has_cyrillic(a.error)) << what << ": " << a.error;
        answers.push_back(a.error);
    };
    auto expect_value = [&](const Answer &a, const std::string &what) {
        EXPECT_FALSE(a.blocked) << what;
        EXPECT_TRUE(a.ok) << what << ": " << a.error;
        answers.push_back(util::dump_compact(a.value));
    };

    // Of these names, a.png is the one that exists in the outside tree, where a linked pack folder
    // would reach it.
    for (const char *shot : {"evil.png", "x.png", "zero.png", "a.png"}) {
        const std::string body = bounded([&] {
            auto r = main::serve_ui_request(std::string("shot/p/") + shot);
            // Status and body are joined, so the comparison with "404" also requires the body to
            // be empty.
            return std::to_string(r.status) + r.body;
        });
        EXPECT_EQ(body, "404") << shot;
        answers.push_back(body);
        auto opened = command("shots:open", Json{{"id", "p"}, {"name", shot}});
        expect_error(opened, std::string("shots:open ") + shot);
        EXPECT_EQ(opened.error, "Неверное имя");
    }
    auto shots = command("shots:list", Json("p"));
    expect_value(shots, "shots:list");
    EXPECT_EQ(shots.value, Json::array());
    auto hero = command("shots:hero", Json("p"));
    expect_value(hero, "shots:hero");
    EXPECT_EQ(hero.value, Json(nullptr));

    auto assets = command("assets:list", Json{{"id", "p"}, {"kind", "resourcepack"}});
    expect_value(assets, "assets:list");
    EXPECT_EQ(assets.value, Json::array());
    // Removal answers null for each name, planted or not. Under the linked pack folder a.zip does
    // exist outside, and the snapshot comparison shows whether it is still there.
    for (const char *asset : {"evil.zip", "a.zip", "f.zip", "zero.zip"}) {
        auto removed =
            command("assets:remove", Json{{"id", "p"}, {"kind", "resourcepack"}, {"name", asset}});
        expect_value(removed, std::string("assets:remove ") + asset);
        EXPECT_EQ(removed.value, Json(nullptr));
    }

    auto worlds = command("worlds:list", Json("p"));
    expect_value(worlds, "worlds:list");
    ASSERT_EQ(worlds.value.size(), GetParam().real_world ? 1u : 0u) << worlds.value;
    for (const Json &w : worlds.value) {
        EXPECT_EQ(w["name"], "w");
        EXPECT_EQ(w["icon"], Json(nullptr));
        EXPECT_EQ(w["size"], 5) << "only level.dat counts";
    }
    // Either outcome is accepted. A success needs a real world and exactly one archive in a
    // backups folder that is not a link; a failure needs a Russian error.
    auto backup = command("worlds:backup", Json{{"id", "p"}, {"name", "w"}});
    if (backup.ok) {
        ASSERT_TRUE(GetParam().real_world);
        answers.push_back(util::dump_compact(backup.value));
        std::vector<fs::path> zips;
        for (const auto &e : fs::directory_iterator(pack / "backups"))
            zips.push_back(e.path());
        ASSERT_EQ(zips.size(), 1u);
        EXPECT_FALSE(fs::is_symlink(pack / "backups"));
        EXPECT_EQ(testkit::read_all(zips[0]).find("CANARY"), std::string::npos);
    } else {
        expect_error(backup, "worlds:backup");
    }
    // Covers a world that is a link, one that lies behind a linked pack folder, and one that does
    // not exist: all three get the same message.
    if (!GetParam().real_world) {
        auto trashed = command("worlds:trash", Json{{"id", "p"}, {"name", "w"}});
        expect_error(trashed, "worlds:trash");
        EXPECT_EQ(trashed.error, "Мир не найден");
    }

    // No planting gives p an ordinary options.txt of its own, so each must get this message. It
    // has to run before the sync from src, which may write a real file into p and change the
    // answer.
    auto from_p = command("options:sync", Json("p"));
    expect_error(from_p, "options:sync p");
    EXPECT_EQ(from_p.error, kNoOptions);
    auto into_p = command("options:sync", Json("src"));
    if (into_p.ok) {
        answers.push_back(util::dump_compact(into_p.value));
        // p is the only installed pack besides the source, so the count is 1 when it was written
        // and 0 when it was passed over.
        EXPECT_LE(into_p.value.get<int>(), 1);
    } else {
        expect_error(into_p, "options:sync src");
    }

    EXPECT_EQ(testkit::tree_snapshot(outside), before)
        << "something outside was written or deleted";
    // Base64 turns 3 bytes into 4 characters, so the first 40 characters stand for exactly the
    // first 30 bytes and do not depend on the padding at the end. This finds the canary where it
    // was encoded from its first byte, as in a picture sent as text.
    const std::string canary64 = util::base64_encode(kCanary).substr(0, 40);
    for (const auto &a : answers) {
        EXPECT_EQ(a.find("CANARY"), std::string::npos) << a.substr(0, 200);
        EXPECT_EQ(a.find(canary64), std::string::npos) << a.substr(0, 200);
    }
    // One limit for all commands together, in addition to the limit that bounded sets for each.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// The planting's name becomes part of the test's name, so names must be unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Plantings, HostilePack, ::testing::ValuesIn(kPlantings),
                         [](const auto &info) { return std::string(info.param.name); });

// The player's shared folders and options: listed and read as the game sees them; removing a
// resource pack removes it where it lies; writing options.txt replaces the link; nothing else
// outside changes.
TEST(PlayersLinks, AreFollowedWhereTheGameFollowsThemAndNeverWrittenThrough) {
    testkit::TempEnv env;
    const fs::path outside = env.root() / "shared";
    const fs::path pack = env.data_dir() / "instances" / "p";
    // The escape ends before P, which is not a hex digit, so this is byte 0x89 and then "PNG
    // shot". The route has to return these nine bytes unchanged.
    const std::string png = "\x89PNG shot";
    testkit::write_all(outside / "screenshots" / "a.png", png);
    testkit::write_all(outside / "resourcepacks" / "a.zip", "pack a");
    testkit::write_all(outside / "resourcepacks" / "b.zip", "pack b");
    testkit::write_all(outside / "saves" / "w" / "level.dat", "level");
    testkit::write_all(outside / "options.txt", "fov:0.25\n");
    testkit::write_all(env.data_dir() / "instances" / "src" / "options.txt", "fov:0.5\n");
    // The pack folder is real, and only the four entries below are links.
    fs::create_directories(pack);
    for (const char *name : {"screenshots", "resourcepacks", "saves", "options.txt"})
        fs::create_symlink(outside / name, pack / name);
    {
        auto g = store::lock();
        g.doc()["installed"] = Json{{"src", Json::object()}, {"p", Json::object()}};
    }
    // Uses EXPECT because ASSERT cannot be used in a lambda that returns a value. After a failure
    // the caller goes on with a default Json.
    auto run = [](const std::string &name, const Json &arg) {
        auto a = command(name, arg);
        EXPECT_TRUE(a.ok) << name << ": " << a.error;
        return a.value;
    };

    const auto shot = main::serve_ui_request("shot/p/a.png");
    EXPECT_EQ(shot.status, 200);
    EXPECT_EQ(shot.body, png);
    EXPECT_EQ(run("shots:list", Json("p")).size(), 1u);
    // Each size is the six bytes of "pack a" or "pack b", and the order is part of the comparison.
    // The extra parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ(run("assets:list", Json{{"id", "p"}, {"kind", "resourcepack"}}),
              (Json::array({{{"name", "a.zip"}, {"size", 6}}, {{"name", "b.zip"}, {"size", 6}}})));
    const Json worlds = run("worlds:list", Json("p"));
    ASSERT_EQ(worlds.size(), 1u);
    EXPECT_EQ(worlds[0]["name"], "w");
    EXPECT_EQ(worlds[0]["size"], 5);
    run("worlds:backup", Json{{"id", "p"}, {"name", "w"}});
    // symlink_status does not follow links, so this holds only if backups is itself a folder in
    // the pack, although the world came through a link.
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(pack / "backups")));
    // A zip archive stores entry names uncompressed, so the name can be found in the raw bytes.
    for (const auto &zip : fs::directory_iterator(pack / "backups"))
        EXPECT_NE(testkit::read_all(zip.path()).find("w/level.dat"), std::string::npos);

    EXPECT_EQ(run("options:sync", Json("p")), 1); // read through the link
    EXPECT_EQ(testkit::read_all(env.data_dir() / "instances" / "src" / "options.txt"),
              "fov:0.25\n");
    EXPECT_TRUE(run("assets:remove", Json{{"id", "p"}, {"kind", "resourcepack"}, {"name", "a.zip"}})
                    .is_null());
    // A new value, because after the previous sync both packs read 0.25 and a further sync would
    // show no difference.
    testkit::write_all(env.data_dir() / "instances" / "src" / "options.txt", "fov:0.75\n");
    EXPECT_EQ(run("options:sync", Json("src")), 1); // written as a file of the pack's own
    EXPECT_FALSE(fs::is_symlink(pack / "options.txt"));
    EXPECT_EQ(testkit::read_all(pack / "options.txt"), "fov:0.75\n");

    // In the snapshot a folder has the value "/" and a file has its content. The missing a.zip is
    // the one change, and options.txt still has 0.25 while the pack's own file has 0.75.
    EXPECT_EQ(testkit::tree_snapshot(outside),
              (std::map<std::string, std::string>{{"options.txt", "fov:0.25\n"},
                                                  {"resourcepacks", "/"},
                                                  {"resourcepacks/b.zip", "pack b"},
                                                  {"saves", "/"},
                                                  {"saves/w", "/"},
                                                  {"saves/w/level.dat", "level"},
                                                  {"screenshots", "/"},
                                                  {"screenshots/a.png", png}}));
    // options.txt is not in this list, since the sync has turned it into an ordinary file.
    for (const char *name : {"screenshots", "resourcepacks", "saves"})
        EXPECT_TRUE(fs::is_symlink(pack / name)) << name;
}

} // namespace
