/*
 * Exercises the commands that work on files inside a game pack: listing, choosing and opening
 * screenshots, listing and removing resource and shader packs, and copying shared game options
 * from one pack to others. The tests lay out real files below a temporary environment, call the
 * command with JSON arguments as a page would, then compare the returned JSON or read the disk
 * again. The environment has to exist before pack() or set_installed() is used, since both go
 * through the store. Options tests also depend on the store's list of installed packs, which
 * decides where a sync writes and in which order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/pack_files.h"
#include "store/store.h"
#include "support/fresh_process.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::Json;

const std::string kBadName = "Неверное имя";
const std::string kNoOptions = "В этой сборке ещё нет настроек игры: запустите её хотя бы раз";
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";

// File times use their own clock, so the Unix time is converted before it is stored. Fixed times
// make the expected order independent of how fast the test writes its files.
void set_mtime(const fs::path &p, int64_t seconds_since_1970) {
    auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(seconds_since_1970));
    fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

// Dereferences the result without a check, so pass only ids that the store accepts. Ids such as
// "../t1" are given to the commands directly instead.
fs::path pack(const std::string &id = "my-pack") {
    return *store::instance_dir(id);
}

// Replaces the whole "installed" entry while holding the store lock. The guard ends with this
// function, so the lock is free again by the time the test calls a command.
void set_installed(const Json &installed) {
    auto guard = store::lock();
    guard.doc()["installed"] = installed;
}

// Lines of a file, split at "\n" (a last empty piece dropped).
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Text without a final newline still yields its tail: for "a\nb" the second round takes
        // "b", start becomes 4 and the loop ends. Empty lines in the middle are kept.
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The colon is part of the match, so a longer key that merely starts with `key` is not taken. The
// "<absent>" result keeps a missing key distinct from one with an empty value.
std::string value_of(const std::string &text, const std::string &key) {
    for (const auto &line : lines_of(text))
        if (line.rfind(key + ":", 0) == 0)
            return line.substr(key.size() + 1);
    return "<absent>";
}

TEST(Screenshots, ListsPngFilesNewestFirstWithEncodedAddresses) {
    testkit::TempEnv env;
    const fs::path shots = pack() / "screenshots";
    // The two files at 1700000100 tie, so their order must come from the name: "2024..." before
    // "a.png". "Shot.PNG" needs an extension check that ignores case. The text file and the
    // partial download have the latest time, so they would head the list if the filter let them
    // through.
    struct File {
        std::string name;
        int64_t time;
    } files[] = {
        {"Shot.PNG", 1700000300},  {"2024-01-01_10.00.00.png", 1700000100},
        {"a.png", 1700000100},     {"Снимок экрана 1.png", 1700000200},
        {"notes.txt", 1700000900}, {"b.png.part", 1700000900},
    };
    for (const auto &f : files) {
        testkit::write_all(shots / f.name, kPng);
        // Must follow the write, because writing sets the modification time to now.
        set_mtime(shots / f.name, f.time);
    }
    auto listed = api::cmd_shots_list(Json("my-pack"));
    ASSERT_TRUE(listed.ok());
    // Times are in milliseconds, so 1700000300 s becomes 1700000300000. "name" stays as it is on
    // disk, while "thumb" percent-encodes the UTF-8 bytes: the first letter of the Russian name
    // becomes %D0%A1 and a space becomes %20.
    const Json expected = Json::parse(R"([
      {"name":"Shot.PNG","modified":1700000300000,"thumb":"zelto://app/shot/my-pack/Shot.PNG"},
      {"name":"Снимок экрана 1.png","modified":1700000200000,
       "thumb":"zelto://app/shot/my-pack/%D0%A1%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA%20%D1%8D%D0%BA%D1%80%D0%B0%D0%BD%D0%B0%201.png"},
      {"name":"2024-01-01_10.00.00.png","modified":1700000100000,
       "thumb":"zelto://app/shot/my-pack/2024-01-01_10.00.00.png"},
      {"name":"a.png","modified":1700000100000,"thumb":"zelto://app/shot/my-pack/a.png"}])");
    EXPECT_EQ(*listed, expected);
    EXPECT_EQ(*api::cmd_shots_hero(Json("my-pack")), "zelto://app/shot/my-pack/Shot.PNG");
}

TEST(Screenshots, KeepsTheSixtyNewestAndTheHeroIsNullWithoutAny) {
    testkit::TempEnv env;
    // The pack has no screenshots folder yet. That counts as an empty list, and a malformed pack
    // id gives a null hero rather than an error.
    EXPECT_EQ(*api::cmd_shots_list(Json("my-pack")), Json::array());
    EXPECT_TRUE(api::cmd_shots_hero(Json("my-pack"))->is_null());
    EXPECT_TRUE(api::cmd_shots_hero(Json("../my-pack"))->is_null());

    const fs::path shots = pack() / "screenshots";
    for (int i = 0; i < 100; ++i) {
        const std::string name = "shot-" + std::to_string(1000 + i) + ".png";
        testkit::write_all(shots / name, kPng);
        // 37 and 100 share no factor, so the offsets 0 to 99 each occur once: i = 1 gives 37, i =
        // 3 gives 11. With distinct times, the sixty newest are exactly offsets 40 to 99.
        set_mtime(shots / name, 1700000000 + (i * 37) % 100); // times not in name order
    }
    auto listed = api::cmd_shots_list(Json("my-pack"));
    ASSERT_EQ(listed->size(), 60u);
    // Starts at the largest value so that the first comparison holds for whatever time comes
    // first.
    uint64_t last = UINT64_MAX;
    for (const auto &shot : *listed) {
        EXPECT_LE(shot["modified"].get<uint64_t>(), last);
        last = shot["modified"].get<uint64_t>();
        EXPECT_GE(last, 1700000040000u); // the 40 oldest are left out
    }
    EXPECT_EQ(*api::cmd_shots_hero(Json("my-pack")), (*listed)[0]["thumb"]);
    EXPECT_EQ(api::list_screenshots("my-pack", 1), Json::array({(*listed)[0]}));
}

// Runs in a fresh process: the desktop's default application is found through GLib.
void open_hands_only_a_picture_of_the_folder_to_the_desktop() {
    testkit::TempEnv env;
    // The desktop's default application for PNG pictures: a recorder that links to what it got.
    const fs::path marker = env.root() / "opened";
    // The recorder runs `ln -sT <picture> <marker>`, with %f replaced by the path of the file
    // being opened. The marker thus becomes a link whose target is the exact path that was handed
    // over, and no viewer is needed.
    testkit::write_all(env.data_home() / "applications" / "zelto-test-recorder.desktop",
                       "[Desktop Entry]\nType=Application\nName=Recorder\nExec=/bin/ln -sT %f " +
                           marker.string() + "\nMimeType=image/png;\n");
    testkit::write_all(env.root() / "config" / "mimeapps.list",
                       "[Default Applications]\nimage/png=zelto-test-recorder.desktop\n");

    const fs::path shots = pack() / "screenshots";
    testkit::write_all(shots / "notes.txt", "text");
    testkit::write_all(env.root() / "secret.png", kPng);
    // The link has a .png name and leads to a real PNG file, so only a check on the directory
    // entry itself can refuse it. The folder named "folder.png" likewise passes a check of the
    // name alone.
    fs::create_symlink(env.root() / "secret.png", shots / "link.png");
    fs::create_directories(shots / "folder.png");
    testkit::write_all(shots / "Мой снимок.png", kPng);

    // Covers an empty name, the parent folder, a nested path, a wrong extension, a link, a
    // directory and a missing file. They share one message, so the reply does not tell a missing
    // file from a forbidden one.
    for (const std::string name :
         {"", "..", "a/b", "notes.txt", "link.png", "folder.png", "nope.png"}) {
        auto r = api::cmd_shots_open(Json{{"id", "my-pack"}, {"name", name}});
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), kBadName) << name;
    }
    // The picture name is valid here, which leaves the pack id as the only reason to fail.
    auto bad_pack = api::cmd_shots_open(Json{{"id", "../x"}, {"name", "Мой снимок.png"}});
    EXPECT_FALSE(bad_pack.ok());

    auto opened = api::cmd_shots_open(Json{{"id", "my-pack"}, {"name", "Мой снимок.png"}});
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(opened->is_null());
    std::error_code ec;
    fs::path target;
    // The application runs in its own process and may start after the command has returned. The
    // loop polls for up to 100 × 50 ms = 5 s; read_symlink sets `ec` until the marker exists and
    // clears it on success.
    for (int i = 0; i < 100; ++i) {
        target = fs::read_symlink(marker, ec);
        if (!ec)
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(ec) << "the default application was never started";
    EXPECT_EQ(target, shots / "Мой снимок.png");
}

TEST(Screenshots, OpenHandsOnlyAPictureOfTheFolderToTheDesktop) {
    testkit::in_fresh_process(open_hands_only_a_picture_of_the_folder_to_the_desktop);
}

TEST(Assets, ListsFilesAndFoldersButNotDownloadsInProgress) {
    testkit::TempEnv env;
    EXPECT_EQ(*api::cmd_assets_list(Json{{"id", "my-pack"}, {"kind", "resourcepack"}}),
              Json::array());

    const fs::path packs = pack() / "resourcepacks";
    testkit::write_all(packs / "Faithful.zip", std::string(123, 'z'));
    // A folder is listed with size 0, whatever its contents weigh: these 50 bytes must not show up
    // in the result.
    testkit::write_all(packs / "folder pack" / "pack.mcmeta", std::string(50, 'm'));
    testkit::write_all(packs / "new.zip.part", "half");
    testkit::write_all(packs / "Odd.PART",
                       std::string(45, 'p')); // only the exact suffix marks a download
    testkit::write_all(pack() / "shaderpacks" / "BSL.zip", std::string(9, 's'));

    // Names are in byte order, where capitals precede small letters, so "Odd.PART" comes before
    // "folder pack". An order that ignores case would swap them.
    const Json resource = Json::parse(R"([{"name":"Faithful.zip","size":123},
        {"name":"Odd.PART","size":45},{"name":"folder pack","size":0}])");
    // Only the exact text "shader" selects the shader folder. Other spellings, null and numbers
    // fall back to resource packs.
    for (const Json &kind : {Json("resourcepack"), Json("SHADER"), Json(), Json(3)})
        EXPECT_EQ(*api::cmd_assets_list(Json{{"id", "my-pack"}, {"kind", kind}}), resource) << kind;
    EXPECT_EQ(*api::cmd_assets_list(Json{{"id", "my-pack"}, {"kind", "shader"}}),
              Json::parse(R"([{"name":"BSL.zip","size":9}])"));
    EXPECT_EQ(*api::cmd_assets_list(Json{{"id", "../my-pack"}, {"kind", "shader"}}), Json::array());
}

TEST(Assets, RemoveDeletesAFileOrAWholeFolderButNeverALinksTarget) {
    testkit::TempEnv env;
    const fs::path packs = pack() / "resourcepacks";
    testkit::write_all(packs / "a.zip", "a");
    testkit::write_all(packs / "folder" / "assets" / "x.png", "x");
    testkit::write_all(env.root() / "shared" / "keep.png", "shared");
    // Lets the removal be checked on both sides: the link must go, and the file behind it must
    // stay.
    fs::create_directory_symlink(env.root() / "shared", packs / "linked");
    // The same name as in the resource pack folder, to show that `kind` picks the folder and the
    // other copy survives.
    testkit::write_all(pack() / "shaderpacks" / "a.zip", "shader");

    auto remove = [](const std::string &kind, const std::string &name) {
        return api::cmd_assets_remove(Json{{"id", "my-pack"}, {"kind", kind}, {"name", name}});
    };
    // "." and ".." would name the folder itself and the pack, and "folder/assets" does exist.
    // Names with either kind of slash are refused before anything is deleted.
    for (const std::string name : {"", "..", ".", "folder/assets", "..\\a.zip"}) {
        auto r = remove("resourcepack", name);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), kBadName);
    }
    EXPECT_TRUE(fs::exists(packs / "a.zip"));

    EXPECT_TRUE(remove("resourcepack", "folder")->is_null());
    EXPECT_FALSE(fs::exists(packs / "folder"));
    EXPECT_TRUE(remove("resourcepack", "linked")->is_null());
    // symlink_status looks at the link itself. A plain exists() would follow it and say nothing
    // about whether the link was removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(packs / "linked")));
    EXPECT_EQ(testkit::read_all(env.root() / "shared" / "keep.png"), "shared");
    EXPECT_TRUE(remove("shader", "a.zip")->is_null());
    EXPECT_FALSE(fs::exists(pack() / "shaderpacks" / "a.zip"));
    EXPECT_TRUE(fs::exists(packs / "a.zip"));
    // Removing something that is already gone succeeds, so repeating a removal does no harm.
    EXPECT_TRUE(remove("resourcepack", "missing.zip")->is_null());
}

TEST(Options, SplitsLinesAtTheFirstColon) {
    using Pair = std::pair<std::string, std::string>;
    // Only the first colon divides, so a value may hold more of them, as "mc.example.org:25565"
    // does. An empty key or value still makes a pair; a line without a colon makes none.
    struct Case {
        std::string line;
        std::optional<Pair> pair;
    } cases[] = {
        {"fov:0.5", Pair{"fov", "0.5"}},
        {"lastServer:mc.example.org:25565", Pair{"lastServer", "mc.example.org:25565"}},
        {":x", Pair{"", "x"}},
        {"lang:", Pair{"lang", ""}},
        {"no colon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(api::split_key_value(c.line), c.pair) << c.line;

    testkit::TempEnv env;
    // Checks three rules at once: the carriage return is not part of a value, the line without a
    // colon is skipped without losing those after it, and "b:2:3" gives "2:3".
    testkit::write_all(env.root() / "crlf.txt", "a:1\r\nbroken line\r\nb:2:3\r\n");
    auto root = platform::Folder::open(env.root());
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(api::read_options(*root, "crlf.txt"), (api::OptionList{{"a", "1"}, {"b", "2:3"}}));
    // The literal is split because a hex escape takes in all hex digits that follow, and the "a"
    // of "ais" is one. The byte E7 followed by "a" is not valid UTF-8, which makes the whole file
    // read as empty.
    testkit::write_all(env.root() / "latin1.txt", "lang:fran\xe7"
                                                  "ais\n");
    EXPECT_TRUE(api::read_options(*root, "latin1.txt").empty());
    EXPECT_TRUE(api::read_options(*root, "missing.txt").empty());
    // The link leads to a file in the same folder that has just been read successfully, so the
    // empty result comes from refusing links.
    fs::create_symlink(env.root() / "crlf.txt", env.root() / "link.txt");
    EXPECT_TRUE(api::read_options(*root, "link.txt").empty());
}

TEST(Options, SyncCopiesTheSharedKeysOfARealOptionsFileIntoTheOtherPacks) {
    testkit::TempEnv env;
    const std::string source = testkit::read_all(testkit::fixture("options_1.20.1.txt"));
    ASSERT_FALSE(source.empty());
    testkit::write_all(pack("src") / "options.txt", source);
    // Mixes what a merge has to handle: two keys of the pack's own, two shared ones, CRLF endings
    // and a line that is no pair.
    const std::string old_target =
        "version:3000\r\nfov:0.25\r\nrenderDistance:4\r\nkey_key.jump:key.keyboard.j\r\n"
        "a line without a colon\r\n";
    testkit::write_all(pack("t1") / "options.txt", old_target);
    const std::string not_utf8 = "version:3465\nlang:fran\xe7"
                                 "ais\n";
    testkit::write_all(pack("latin") / "options.txt", not_utf8);
    // Of five entries only "t1" and "fresh" are written, hence the result 2. The source is not its
    // own target, "latin" is unreadable as UTF-8, and "../t1" is not a valid pack id.
    set_installed({{"t1", {}}, {"src", {}}, {"fresh", {}}, {"latin", {}}, {"../t1", {}}});

    auto written = api::cmd_options_sync(Json("src"));
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(*written, 2);

    // The expected lines are built with the program's own key test, so this check follows a change
    // to the set of shared keys. Source order is kept because the new file is compared in order
    // below.
    std::vector<std::string> shared;
    for (const auto &line : lines_of(source)) {
        const std::string key = line.substr(0, line.find(':'));
        if (api::is_shared_option_key(key))
            shared.push_back(line);
    }
    ASSERT_GT(shared.size(), 40u); // the controls, the sound levels and the few named keys
    // Pins the source value so that it differs from the 0.25 in the old target. Otherwise the
    // check on fov below could pass without any copy.
    EXPECT_EQ(value_of(source, "fov"), "0.0");

    const std::string t1 = testkit::read_all(pack("t1") / "options.txt");
    EXPECT_EQ(t1.find('\r'), std::string::npos);
    auto t1_lines = lines_of(t1);
    // The target's own keys stay in place with its values; shared ones take the source's value.
    ASSERT_GE(t1_lines.size(), 4u);
    EXPECT_EQ(t1_lines[0], "version:3000");
    EXPECT_EQ(t1_lines[1], "fov:" + value_of(source, "fov"));
    EXPECT_EQ(t1_lines[2], "renderDistance:4");
    EXPECT_EQ(t1_lines[3], "key_key.jump:" + value_of(source, "key_key.jump"));
    // The four keyed lines of the target stay and the line without a colon is dropped. Two of the
    // four are shared already, so the total is the two own keys plus all shared lines.
    EXPECT_EQ(t1_lines.size(), 2 + shared.size()); // fov and key_key.jump were there already
    for (const auto &line : shared)
        EXPECT_NE(std::find(t1_lines.begin(), t1_lines.end(), line), t1_lines.end()) << line;

    // A pack never started gets exactly the shared lines, in the source's order.
    EXPECT_EQ(lines_of(testkit::read_all(pack("fresh") / "options.txt")), shared);
    // A file we cannot read as text is left alone rather than cut down to our keys.
    EXPECT_EQ(testkit::read_all(pack("latin") / "options.txt"), not_utf8);
    EXPECT_EQ(testkit::read_all(pack("src") / "options.txt"), source);
}

TEST(Options, SyncNeedsSharedKeysInTheSourcePack) {
    testkit::TempEnv env;
    set_installed({{"a", {}}, {"b", {}}});
    // The first text has a key that is not shared. The second has shared key names but no colons,
    // so it yields no pairs. Both count as a pack without options.
    for (const std::string &text : {std::string("version:3465\n"), std::string("lang\nfov\n")}) {
        testkit::write_all(pack("a") / "options.txt", text);
        auto r = api::cmd_options_sync(Json("a"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), kNoOptions);
    }
    auto missing = api::cmd_options_sync(Json("nothing-here"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), kNoOptions);
    // A sync that fails for lack of source keys must not leave an empty folder behind in the
    // target pack.
    EXPECT_FALSE(fs::exists(pack("b")));

    testkit::write_all(pack("a") / "options.txt",
                       "version:3465\nfov:1.0\nkey_key.attack:key.mouse.left\n");
    set_installed({{"a", {}}, {"b", {}}, {"c", {}}});
    EXPECT_EQ(*api::cmd_options_sync(Json("a")), 2);
    for (const std::string id : {"b", "c"})
        EXPECT_EQ(testkit::read_all(pack(id) / "options.txt"),
                  "fov:1.0\nkey_key.attack:key.mouse.left\n");
    // A list in place of an object holds no pack ids, so nothing is written and the sync still
    // succeeds.
    set_installed(Json::array());
    EXPECT_EQ(*api::cmd_options_sync(Json("a")), 0);
}

TEST(Options, SyncStopsAtTheFirstWriteFailure) {
    testkit::TempEnv env;
    testkit::write_all(pack("a") / "options.txt", "fov:1.0\n");
    // A regular file occupies the path of the pack folder, so options.txt cannot be created below
    // it.
    testkit::write_all(pack("broken"), "a file where the pack folder should be");
    // The order matters: packs are handled as they stand in the document, not sorted by name.
    // "first" is written before the failure and keeps its new file, while "last" is not reached.
    set_installed({{"first", {}}, {"broken", {}}, {"last", {}}});
    auto r = api::cmd_options_sync(Json("a"));
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(testkit::read_all(pack("first") / "options.txt"), "fov:1.0\n");
    EXPECT_FALSE(fs::exists(pack("last") / "options.txt"));
}

} // namespace
