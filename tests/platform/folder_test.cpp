// linux/folder.cpp: everything below an open folder, with both ways of resolving a path (the
// kernel's beneath lookup and the walk one component at a time).
#include "platform/folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sys/stat.h>

#include "support/temp_env.h"

namespace {

using platform::EntryKind;
using testkit::read_all;
using testkit::write_all;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test runs twice, the parameter choosing the way paths are resolved, and both must give the
// same results. SetUp builds a folder full of traps beside a folder called outside, with links
// leading from one to the other. TearDown compares outside with its first snapshot, so a test that
// only checks a refusal also proves that nothing was changed there.
class PlatformFolder : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // Set before the folder is opened, so that the open and the calls after it use the chosen
        // way.
        platform::use_component_walk_for_tests(GetParam());
        write_all(outside / "canary.txt", "canary");
        write_all(outside / "dir" / "file", "outside file");
        write_all(outside / "dir" / "sub" / "deep", "outside deep");
        write_all(root / "file.txt", "hello");
        write_all(root / "real" / "inner.txt", "12345");
        // An exact size for the tests of the read cap and of tree_size.
        write_all(root / "big.bin", std::string(2000, 'b'));
        // A folder with the name of an image, for code that might judge an entry by its extension.
        fs::create_directories(root / "dir.png");
        fs::create_symlink(outside / "canary.txt", root / "link.txt");
        fs::create_directory_symlink(outside / "dir", root / "linkdir");
        // A link one level down: it catches checks that look at the first component alone, and
        // removing "real" must not descend into it.
        fs::create_directory_symlink(outside, root / "real" / "out");
        // An endless source: following this link would yield data without end, up to whatever cap
        // applies.
        fs::create_symlink("/dev/zero", root / "zero");
        // A link that stays inside is not followed either.
        fs::create_directory_symlink("real", root / "inlink");
        // A FIFO with no writer: a plain blocking open for reading would wait for ever.
        ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
        // Taken once outside is complete and before the first operation on the folder.
        before = testkit::tree_snapshot(outside);
        auto opened = platform::Folder::open(root);
        ASSERT_TRUE(opened.ok()) << opened.error();
        folder.emplace(std::move(*opened));
    }
    void TearDown() override {
        // Runs for each test in both modes, also after a failed ASSERT, so the tests need not
        // repeat this check.
        EXPECT_EQ(testkit::tree_snapshot(outside), before) << "something outside changed";
        // The clock starts when the fixture is built. Waiting on the FIFO or reading a lot from
        // /dev/zero would show up as lost time.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        // The switch outlives the fixture, so it is put back for whatever runs next in this
        // process.
        platform::use_component_walk_for_tests(false);
    }

    // env comes first because the paths below are built from it. Members are destroyed in reverse
    // order, so the open folder is closed before the temporary tree goes.
    testkit::TempEnv env;
    fs::path root = env.root() / "root";
    fs::path outside = env.root() / "outside";
    std::map<std::string, std::string> before;
    // Empty until SetUp has opened the folder, since opening can fail and has to be checked.
    std::optional<platform::Folder> folder;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

TEST_P(PlatformFolder, ReadsRegularFilesBelowItOnly) {
    EXPECT_EQ(*folder->read("file.txt", 100), "hello");
    EXPECT_EQ(*folder->read("real/inner.txt", 100), "12345");
    // A doubled slash counts as one.
    EXPECT_EQ(*folder->read("real//inner.txt", 100), "12345");
    // The cap is inclusive: 2000 bytes with a cap of 2000 are read. The entry "big.bin@1999" in
    // the table below is the other side of that boundary.
    EXPECT_EQ(folder->read("big.bin", 2000)->size(), 2000u);
    // "@" is this table's own notation for a cap. Dot components are refused even where they would
    // stay inside, as in "real/../file.txt", and so are absolute paths and the empty path.
    for (const char *bad :
         {"link.txt", "linkdir/file", "linkdir/sub/deep", "inlink/inner.txt", "real/out/dir/file",
          "real/out/canary.txt", "zero", "fifo", "dir.png", "missing", "big.bin@1999",
          "../outside/canary.txt", "real/../file.txt", "./file.txt", "/etc/passwd", ""}) {
        std::string rel = bad;
        size_t cap = 1 << 20;
        if (auto at = rel.find('@'); at != std::string::npos) {
            // The number is taken before the name is cut, because the cut removes it. For
            // "big.bin@1999" this leaves cap 1999 and the name "big.bin".
            cap = std::stoul(rel.substr(at + 1));
            rel.resize(at);
        }
        auto r = folder->read(rel, cap);
        ASSERT_FALSE(r.ok()) << bad;
        // rfind with position 0 can match at the start alone, so this tests for the prefix.
        EXPECT_EQ(r.error().rfind("Ошибка файла ", 0), 0u) << r.error();
    }
    EXPECT_NE(folder->read("link.txt", 100).error().find("символическая ссылка"),
              std::string::npos);
    EXPECT_NE(folder->read("big.bin", 1000).error().find("больше 1 МБ"), std::string::npos);
}

TEST_P(PlatformFolder, EntriesAndListingsNeverFollowALink) {
    // The kind depends on where the obstacle stands. A link as the last component is reported as
    // Link; a link, a plain file or ".." before the end makes the path Unreachable; a name that is
    // simply absent is Missing, even when its parent is absent too, as in "nope/x".
    struct Case {
        const char *rel;
        EntryKind kind;
    } cases[] = {
        {"file.txt", EntryKind::File},
        {"real", EntryKind::Folder},
        {"dir.png", EntryKind::Folder},
        {"link.txt", EntryKind::Link},
        {"linkdir", EntryKind::Link},
        {"zero", EntryKind::Link},
        {"fifo", EntryKind::Special},
        {"missing", EntryKind::Missing},
        {"nope/x", EntryKind::Missing},
        {"linkdir/file", EntryKind::Unreachable},
        {"file.txt/x", EntryKind::Unreachable},
        {"../outside", EntryKind::Unreachable},
        {"linkdir/sub/deep", EntryKind::Unreachable},
        {"inlink/inner.txt", EntryKind::Unreachable},
    };
    for (const auto &c : cases)
        EXPECT_EQ(folder->entry(c.rel).kind, c.kind) << c.rel;
    EXPECT_EQ(folder->entry("real/inner.txt").size, 5u);

    std::vector<std::string> names;
    // Links are left out of a listing, but the FIFO stays in, so callers still have to look at the
    // kind. The names are compared unsorted: list itself returns them in order.
    for (const auto &e : folder->list())
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "dir.png", "fifo", "file.txt", "real"}));
    // A refused folder lists as empty, with no error; use entry or folder to tell it from a folder
    // that has nothing in it.
    EXPECT_TRUE(folder->list("linkdir").empty());
    EXPECT_TRUE(folder->list("real/out").empty());
    EXPECT_TRUE(folder->list("inlink").empty());
    EXPECT_TRUE(folder->list("linkdir/sub").empty());
    EXPECT_EQ(folder->list("real").size(), 1u);

    // big.bin, file.txt and inner.txt: 2010 bytes. Links and the FIFO add nothing, and nothing
    // behind a link is counted.
    EXPECT_EQ(folder->tree_size(), 2000u + 5 + 5);
    EXPECT_EQ(folder->tree_size("real"), 5u);
    EXPECT_EQ(folder->tree_size("linkdir"), 0u);
    EXPECT_FALSE(folder->folder("linkdir").ok());
    EXPECT_FALSE(folder->folder("real/out").ok());
    // Refused although linkdir/sub does exist behind the link: an existing target is no reason to
    // accept the path.
    EXPECT_FALSE(folder->make_folder("linkdir/sub").ok());
    EXPECT_FALSE(folder->make_folder("linkdir/sub/x").ok());
    EXPECT_FALSE(folder->folder("linkdir/sub").ok());
    EXPECT_EQ(folder->tree_size("linkdir/sub"), 0u);
    // Missing parents are created on the way.
    ASSERT_TRUE(folder->make_folder("new/a/b").ok());
    EXPECT_TRUE(fs::is_directory(root / "new" / "a" / "b"));
    // The subfolder resolves names from itself, while path() still gives its full place on disk.
    auto sub = folder->folder("real");
    ASSERT_TRUE(sub.ok());
    EXPECT_EQ(*sub->read("inner.txt", 10), "12345");
    EXPECT_EQ(sub->path(), root / "real");
}

TEST_P(PlatformFolder, WritesReplaceTheNameAndNeverGoThroughALink) {
    ASSERT_TRUE(folder->write("real/new.txt", "new").ok());
    EXPECT_EQ(read_all(root / "real" / "new.txt"), "new");
    ASSERT_TRUE(folder->write("file.txt", "replaced").ok());
    // Writing to an existing name replaces its content whole.
    EXPECT_EQ(read_all(root / "file.txt"), "replaced");
    // A link in the file's place is replaced by the file; its target is not touched.
    ASSERT_TRUE(folder->write("link.txt", "mine").ok());
    // Checked before the content, since read_all would see "mine" through a link as well.
    EXPECT_FALSE(fs::is_symlink(root / "link.txt"));
    EXPECT_EQ(read_all(root / "link.txt"), "mine");
    for (const char *bad :
         {"linkdir/file", "linkdir/new", "linkdir/sub/deep", "inlink/new", "real/out/dir/file",
          "real/out/canary.txt", "dir.png", "../outside/canary.txt", "zero/x"})
        EXPECT_FALSE(folder->write(bad, "x").ok()) << bad;
    // Both ends of a rename are held to the rule: neither the source nor the target may lie behind
    // a link.
    EXPECT_FALSE(folder->rename("linkdir/file", "stolen").ok());
    EXPECT_FALSE(folder->rename("file.txt", "linkdir/file").ok());
    // Works because the refused rename above left file.txt in place, still holding "replaced".
    ASSERT_TRUE(folder->rename("file.txt", "real/moved.txt").ok());
    EXPECT_EQ(read_all(root / "real" / "moved.txt"), "replaced");
    // No temporary file is left anywhere.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it)
        EXPECT_NE(it->path().extension(), ".tmp") << it->path();
}

TEST_P(PlatformFolder, CopiesInOnlyRegularFilesAndNeverThroughALink) {
    const fs::path src = env.root() / "src";
    write_all(src / "data.bin", std::string(600000, 'd'));
    ASSERT_TRUE(folder->copy_in("real/copy.bin", src / "data.bin").ok());
    EXPECT_EQ(read_all(root / "real" / "copy.bin"), std::string(600000, 'd'));
    // Over an existing file and over a link in its place: the link itself is replaced.
    ASSERT_TRUE(folder->copy_in("file.txt", src / "data.bin").ok());
    // The link leads to canary.txt outside. A copy that opened the name for writing would
    // overwrite that file, and the snapshot in TearDown would differ.
    ASSERT_TRUE(folder->copy_in("link.txt", src / "data.bin").ok());
    EXPECT_FALSE(fs::is_symlink(root / "link.txt"));
    // The source: a FIFO is refused at once, a link as its last component is not followed.
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
    fs::create_symlink(src / "data.bin", src / "alias");
    // The source lies outside the folder and is an ordinary path, yet it too must be a regular
    // file reached without a link at its end.
    for (const char *from : {"pipe", "alias", "missing"})
        EXPECT_FALSE(folder->copy_in("real/x", src / from).ok()) << from;
    // A device is no regular file; copying this one would not come to an end.
    EXPECT_FALSE(folder->copy_in("real/x", fs::path("/dev/zero")).ok());
    for (const char *bad : {"linkdir/new", "inlink/new", "../outside/x", "dir.png"})
        EXPECT_FALSE(folder->copy_in(bad, src / "data.bin").ok()) << bad;
    // The refused copies above must not leave an empty or partial file at their target name.
    EXPECT_FALSE(fs::exists(root / "real" / "x"));
    // The iterator does not enter linked folders by default, so the walk stays below root.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it)
        EXPECT_NE(it->path().extension(), ".tmp") << it->path();
}

TEST_P(PlatformFolder, RemovalTakesLinksAsLinksAndFoldersWhole) {
    for (const char *link : {"link.txt", "linkdir", "zero"}) {
        ASSERT_TRUE(folder->remove(link).ok()) << link;
        // symlink_status looks at the link itself. A plain exists follows it, and would call a
        // link gone if merely its target were missing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / link))) << link;
    }
    EXPECT_FALSE(folder->remove("real/out/canary.txt").ok());
    EXPECT_FALSE(folder->remove("real/out/dir/file").ok());
    EXPECT_FALSE(folder->remove("linkdir/sub/deep").ok());
    EXPECT_FALSE(folder->remove("inlink/inner.txt").ok());
    // The link inside must be unlinked, not entered. If the removal went through it, the canary
    // files would be lost and TearDown would report it.
    ASSERT_TRUE(folder->remove("real").ok()); // holds a link to the outside folder
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "real")));
    ASSERT_TRUE(folder->remove("fifo").ok());
    // Removing what is not there is an error, so a caller that does not care has to check first or
    // ignore the result.
    EXPECT_FALSE(folder->remove("missing").ok());
    EXPECT_FALSE(folder->remove("../outside").ok());
    // An empty path names the open folder itself, which cannot be removed this way.
    EXPECT_FALSE(folder->remove("").ok());
}

TEST_P(PlatformFolder, ProgramOutputBecomesAFileOnlyWhenTheProgramSucceeds) {
    auto dest = folder->make_folder("out");
    ASSERT_TRUE(dest.ok());
    auto work = folder->folder("real");
    ASSERT_TRUE(work.ok());
    // The bare name inner.txt is found because the program runs with the work folder as its
    // current directory. Its stdout becomes the file, and its stderr comes back in the result.
    const platform::Command cat{.program = "/bin/sh",
                                .args = {"-c", "cat inner.txt; echo note >&2"}};
    auto ran = work->run_into_file(cat, *dest, "copy.txt");
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(ran->exit_code, 0);
    EXPECT_EQ(ran->err, "note\n");
    EXPECT_EQ(read_all(root / "out" / "copy.txt"), "12345");

    const platform::Command fails{.program = "/bin/sh", .args = {"-c", "echo partial; exit 3"}};
    auto failed = work->run_into_file(fails, *dest, "failed.txt");
    // ok() says that the program ran, not that it succeeded: exit code 3 still gives a result, and
    // the caller must look at exit_code.
    ASSERT_TRUE(failed.ok());
    EXPECT_EQ(failed->exit_code, 3);
    std::vector<std::string> left;
    for (auto &e : fs::directory_iterator(root / "out"))
        left.push_back(e.path().filename().string());
    // The word "partial" had already been written, yet it is left under neither the final name nor
    // a temporary one.
    EXPECT_EQ(left, std::vector<std::string>{"copy.txt"});
    // The target must be a name inside the destination folder, even when the program itself would
    // succeed.
    EXPECT_FALSE(work->run_into_file(cat, *dest, "../x").ok());
}

// A pack folder's own links (the player's, made to share content between packs) are followed
// where the game follows them, and nowhere else; the link itself is what is renamed or removed,
// and a write at its name replaces it.
TEST_P(PlatformFolder, APacksOwnLinksAreFollowedWhereTheGameFollowsThem) {
    // The shared content lies outside both root and the pack, so reaching it takes a followed
    // link.
    const fs::path common = env.root() / "common";
    const fs::path p = root / "p";
    write_all(common / "mods" / "a.jar", "a");
    write_all(common / "one.jar", "one");
    write_all(common / "options.txt", "fov:1");
    write_all(common / "saves" / "w" / "level.dat", "w");
    write_all(common / "rp" / "pack.png", "png");
    fs::create_directories(p / "resourcepacks");
    fs::create_directory_symlink(common / "mods", p / "mods");
    fs::create_directory_symlink(common / "saves", p / "saves");
    fs::create_symlink(common / "options.txt", p / "options.txt");
    // Leads to the same place as mods, which shows that the name of the link decides whether it is
    // followed, not its target.
    fs::create_directory_symlink(common / "mods", p / "kubejs");
    // A link whose target does not exist, for the check that make_folder does not create the
    // target.
    fs::create_directory_symlink(common / "missing", p / "config");
    fs::create_symlink(common / "one.jar", common / "mods" / "one.jar");
    fs::create_symlink(common / "gone.jar", common / "mods" / "gone.jar");
    // A link to itself: resolving it fails, so it must be treated like one that leads nowhere.
    fs::create_symlink("loop.jar", common / "mods" / "loop.jar");
    fs::create_symlink("/dev/zero", common / "mods" / "zero.jar");
    fs::create_directory_symlink(common / "saves" / "w", common / "saves" / "linked");
    fs::create_directory_symlink(common / "rp", p / "resourcepacks" / "rp");
    fs::create_symlink(common / "one.jar", common / "rp" / "inner.png");
    fs::create_directory_symlink(p, root / "linked-pack");
    // The pack folder itself may not be a link, and a link inside a pack cannot be opened as a
    // pack either. Links are followed from a real pack folder downwards.
    EXPECT_FALSE(folder->pack("linked-pack").ok());
    EXPECT_FALSE(folder->pack("p/mods").ok());
    auto pack = folder->pack("p");
    ASSERT_TRUE(pack.ok()) << pack.error();

    // A link that is followed shows the kind of its target, so one.jar is a File and zero.jar,
    // which leads to a device, is Special. A link that is not followed, or leads nowhere, stays a
    // Link. In saves, the folder itself may be a link but a world in it may not; a linked resource
    // pack is entered, but links inside it are not followed.
    const std::pair<const char *, EntryKind> kinds[] = {
        {"mods", EntryKind::Folder},
        {"mods/a.jar", EntryKind::File},
        {"mods/one.jar", EntryKind::File},
        {"mods/gone.jar", EntryKind::Link},
        {"mods/loop.jar", EntryKind::Link},
        {"mods/zero.jar", EntryKind::Special},
        {"options.txt", EntryKind::File},
        {"kubejs", EntryKind::Link},
        {"kubejs/a.jar", EntryKind::Unreachable},
        {"config", EntryKind::Link},
        {"saves/w", EntryKind::Folder},
        {"saves/linked", EntryKind::Link},
        {"resourcepacks/rp", EntryKind::Folder},
        {"resourcepacks/rp/pack.png", EntryKind::File},
        {"resourcepacks/rp/inner.png", EntryKind::Link},
    };
    for (const auto &[rel, kind] : kinds)
        EXPECT_EQ(pack->entry(rel).kind, kind) << rel;
    // Not from the game folder: there the pack's links are links like any other.
    EXPECT_EQ(folder->entry("p/mods").kind, EntryKind::Link);

    const auto names = [](const std::vector<platform::Entry> &entries) {
        std::vector<std::string> out;
        for (const auto &e : entries)
            out.push_back(e.name);
        return out;
    };
    std::vector<std::string> left_out;
    // The second argument receives the names of the links that were skipped, so a caller can
    // report them. zero.jar is not among them: it was followed, and is listed as a special entry.
    EXPECT_EQ(names(pack->list("mods", &left_out)),
              (std::vector<std::string>{"a.jar", "one.jar", "zero.jar"}));
    std::sort(left_out.begin(), left_out.end());
    EXPECT_EQ(left_out, (std::vector<std::string>{"gone.jar", "loop.jar"}));
    // Emptied so that the next check sees the names from one listing alone.
    left_out.clear();
    // The empty first argument lists the pack folder itself.
    EXPECT_EQ(names(pack->list({}, &left_out)),
              (std::vector<std::string>{"mods", "options.txt", "resourcepacks", "saves"}));
    std::sort(left_out.begin(), left_out.end());
    EXPECT_EQ(left_out, (std::vector<std::string>{"config", "kubejs"}));
    EXPECT_EQ(names(pack->list("saves")), std::vector<std::string>{"w"});
    EXPECT_EQ(names(pack->list("resourcepacks/rp")), std::vector<std::string>{"pack.png"});
    auto mods = pack->folder("mods");
    ASSERT_TRUE(mods.ok());
    // A folder opened from the pack keeps the pack's rules, so one.jar is still followed here.
    EXPECT_EQ(names(mods->list()), (std::vector<std::string>{"a.jar", "one.jar", "zero.jar"}));

    // Two links in a row: mods leads to the shared folder, and one.jar there leads on to the file.
    EXPECT_EQ(*pack->read("mods/one.jar", 100), "one");
    EXPECT_EQ(*mods->read("one.jar", 100), "one");
    EXPECT_EQ(*pack->read("options.txt", 100), "fov:1");
    for (const char *rel : {"kubejs/a.jar", "resourcepacks/rp/inner.png", "mods/zero.jar",
                            "mods/gone.jar", "saves/linked/level.dat"})
        EXPECT_FALSE(pack->read(rel, 100).ok()) << rel;

    // Written into as the game would; a file link at the name is replaced, not written through.
    ASSERT_TRUE(pack->write("mods/b.jar", "b").ok());
    // The folder link is followed, so the new file lands in the shared mods folder, where other
    // packs linked to it see it too.
    EXPECT_EQ(read_all(common / "mods" / "b.jar"), "b");
    ASSERT_TRUE(pack->write("options.txt", "fov:2").ok());
    EXPECT_FALSE(fs::is_symlink(p / "options.txt"));
    // The pack now has an options file of its own, and the shared one keeps its old text.
    EXPECT_EQ(read_all(common / "options.txt"), "fov:1");
    ASSERT_TRUE(pack->write("mods/gone.jar", "g").ok());
    EXPECT_FALSE(fs::is_symlink(common / "mods" / "gone.jar"));
    // Writing through the broken link would have created this file at its target.
    EXPECT_FALSE(fs::exists(common / "gone.jar"));
    // The link's name is taken, and creating its missing target would put a folder outside the
    // pack.
    EXPECT_FALSE(pack->make_folder("config").ok());
    EXPECT_FALSE(fs::exists(common / "missing"));
    EXPECT_FALSE(pack->write("kubejs/x.jar", "x").ok());

    // Renamed and removed as the link itself.
    ASSERT_TRUE(pack->rename("mods/one.jar", "mods/one.jar.disabled").ok());
    // The renamed entry is still a link in the shared folder; its content was neither copied nor
    // moved.
    EXPECT_TRUE(fs::is_symlink(common / "mods" / "one.jar.disabled"));
    ASSERT_TRUE(pack->remove("mods/one.jar.disabled").ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(common / "mods" / "one.jar.disabled")));
    EXPECT_EQ(read_all(common / "one.jar"), "one");
    ASSERT_TRUE(pack->remove("saves").ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(p / "saves")));
    // Removing saves takes away the link alone. Entering it would have deleted the shared worlds.
    EXPECT_EQ(read_all(common / "saves" / "w" / "level.dat"), "w");

    // Moved in from another file system (a linked folder may lead to another disk).
    char shm[] = "/dev/shm/zelto-move-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array.
    ASSERT_NE(::mkdtemp(shm), nullptr);
    write_all(fs::path(shm) / "dl.jar", "downloaded");
    auto staging = platform::Folder::open(shm);
    ASSERT_TRUE(staging.ok());
    // /dev/shm is held in memory and is normally another file system than the temporary folder,
    // where a plain rename fails and the content has to be copied. The existing a.jar is replaced,
    // and the source is gone afterwards.
    EXPECT_TRUE(mods->move_from(*staging, "dl.jar", "a.jar").ok());
    EXPECT_EQ(read_all(common / "mods" / "a.jar"), "downloaded");
    EXPECT_FALSE(fs::exists(fs::path(shm) / "dl.jar"));
    fs::remove_all(shm);
}

// An instance's links are followed only to the places its bound takes, asked with the resolved
// place; every way in (entry, listing, read, folder, copy) refuses the others alike.
TEST_P(PlatformFolder, AnInstancesLinksStayWithinItsBound) {
    const fs::path common = env.root() / "common";
    const fs::path inst = root / "inst";
    write_all(common / "mods" / "a.jar", "a");
    write_all(common / "rp" / "pack.png", "png");
    fs::create_directories(inst / "resourcepacks");
    // A relative target is resolved from the link's own folder: two levels up from inst is the
    // temporary root that holds common.
    fs::create_directory_symlink("../../common/mods", inst / "mods");
    fs::create_directory_symlink(outside / "dir", inst / "saves");
    fs::create_symlink(outside / "canary.txt", inst / "options.txt");
    fs::create_directory_symlink(common / "rp", inst / "resourcepacks" / "in");
    fs::create_directory_symlink(outside / "dir", inst / "resourcepacks" / "out");
    std::vector<fs::path> asked;
    // The callback receives the place with its links resolved and answers whether it may be
    // entered. It holds asked and common by reference, so both are declared before the folder that
    // uses it.
    auto bounded = platform::Folder::open_instance(inst, [&](const fs::path &place) {
        asked.push_back(place);
        // The slash at the end keeps out a neighbour whose name merely begins the same, such as
        // "common2". The prefix is made canonical because the place arrives resolved, and the
        // temporary path might contain links itself.
        return place.string().starts_with(fs::canonical(common).string() + "/");
    });
    ASSERT_TRUE(bounded.ok()) << bounded.error();
    // A link that the bound refuses looks like one that is not followed: Link at its own name,
    // Unreachable for what lies behind it.
    const std::pair<const char *, EntryKind> kinds[] = {
        {"mods", EntryKind::Folder},
        {"mods/a.jar", EntryKind::File},
        {"saves", EntryKind::Link},
        {"saves/file", EntryKind::Unreachable},
        {"options.txt", EntryKind::Link},
        {"resourcepacks/in", EntryKind::Folder},
        {"resourcepacks/out", EntryKind::Link},
    };
    for (const auto &[rel, kind] : kinds)
        EXPECT_EQ(bounded->entry(rel).kind, kind) << rel;
    // The relative link must have been presented as its full, resolved place; asking with the text
    // of the link would make the prefix test meaningless.
    EXPECT_NE(std::find(asked.begin(), asked.end(), fs::canonical(common / "mods")), asked.end());
    std::vector<std::string> left_out;
    std::vector<std::string> listed;
    for (const auto &e : bounded->list({}, &left_out))
        listed.push_back(e.name);
    EXPECT_EQ(listed, (std::vector<std::string>{"mods", "resourcepacks"}));
    std::sort(left_out.begin(), left_out.end());
    // Refused links are reported as left out, not dropped without a trace.
    EXPECT_EQ(left_out, (std::vector<std::string>{"options.txt", "saves"}));
    left_out.clear();
    EXPECT_EQ(bounded->list("resourcepacks", &left_out).size(), 1u);
    EXPECT_EQ(left_out, std::vector<std::string>{"out"});
    EXPECT_EQ(*bounded->read("mods/a.jar", 10), "a");
    EXPECT_FALSE(bounded->read("options.txt", 100).ok());
    EXPECT_FALSE(bounded->read("saves/file", 100).ok());
    EXPECT_FALSE(bounded->folder("saves").ok());
    EXPECT_FALSE(bounded->folder("resourcepacks/out").ok());
    // Refusal shows here as size 0, without an error.
    EXPECT_EQ(bounded->tree_size("saves"), 0u);
    auto rp = bounded->folder("resourcepacks");
    ASSERT_TRUE(rp.ok());
    EXPECT_EQ(rp->entry("out").kind, EntryKind::Link) << "its folders keep the bound";
    // The copy's source side obeys the bound as well, so this overload cannot bring in a file that
    // read would refuse.
    EXPECT_FALSE(folder->copy_in("copied.txt", *bounded, "options.txt").ok());
    // Without a bound they are followed wherever they lead.
    auto open = platform::Folder::open_instance(inst);
    ASSERT_TRUE(open.ok());
    // The same link that the bound refused now gives the file from outside. It is merely read, so
    // the snapshot check still holds.
    EXPECT_EQ(*open->read("options.txt", 100), "canary");
}

// The value false names a run "beneath" and true names it "walk", so a failure shows at once which
// way of resolving broke.
INSTANTIATE_TEST_SUITE_P(Resolve, PlatformFolder, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "walk" : "beneath"; });

} // namespace
