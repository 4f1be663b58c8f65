// linux/fs.cpp: folders from the environment, private folders, listing, synced writes, reads.
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/os_values.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/temp_env.h"

namespace {

using testkit::read_all;
using testkit::TempEnv;
using testkit::write_all;
namespace fs = std::filesystem;

// Checks the platform layer's file system calls on Linux by running them on real files and
// folders. Most tests build a TempEnv first, because the home, data and temp folders they expect
// come from it, and then work below its root. Results are judged twice: by ok() and error() of
// what the call returns, and by looking at the disk afterwards with mode_of, read_all or a folder
// listing. Tests that change environment variables do so after TempEnv is built, so their value is
// the one the call sees. The last suite checks path building only.
unsigned mode_of(const fs::path &p) {
    struct stat st {};
    // EXPECT rather than ASSERT, since a fatal assertion needs a void function. If stat fails, st
    // stays zeroed and the mode returned is 0.
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask keeps the setuid, setgid and sticky bits besides the permissions, so 02600 does not
    // pass for 0600. stat follows links, so for a link this is the mode of its target.
    return st.st_mode & 07777;
}

// The iterator itself holds a descriptor on /proc/self/fd while it counts, so the number is one
// higher than without it. That cancels out as long as two results of this function are compared
// with each other.
size_t open_descriptors() {
    size_t n = 0;
    for (auto &e : fs::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

TEST(PlatformFs, EnvTextAnswersValidTextOnly) {
    TempEnv env;
    setenv("ZELTO_TEST_VAR", "value ю", 1);
    EXPECT_EQ(platform::env_text("ZELTO_TEST_VAR"), "value ю");
    setenv("ZELTO_TEST_VAR", "", 1);
    // A variable set to nothing is an empty text, which callers can tell from an unset one.
    EXPECT_EQ(platform::env_text("ZELTO_TEST_VAR"), "");
    // The byte 0xff never occurs in UTF-8, so this value is answered like an unset variable.
    setenv("ZELTO_TEST_VAR", "bad\xff", 1);
    EXPECT_FALSE(platform::env_text("ZELTO_TEST_VAR").has_value());
    unsetenv("ZELTO_TEST_VAR");
    EXPECT_FALSE(platform::env_text("ZELTO_TEST_VAR").has_value());
}

TEST(PlatformFs, AppDataRootFromXdgElseHome) {
    TempEnv env;
    EXPECT_EQ(platform::app_data_root(), env.data_home());
    struct Row {
        const char *xdg; // nullptr: unset
        bool uses_xdg;
    };
    // Only an absolute path counts: unset, empty and relative values all fall back to .local/share
    // below the home folder.
    const Row rows[] = {{nullptr, false}, {"", false}, {"relative/dir", false}, {"/x/y", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.xdg ? row.xdg : "(unset)");
        if (row.xdg)
            setenv("XDG_DATA_HOME", row.xdg, 1);
        else
            unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(platform::app_data_root(),
                  row.uses_xdg ? fs::path(row.xdg) : env.home() / ".local" / "share");
    }
}

TEST(PlatformFs, HomeAndTempFolders) {
    TempEnv env;
    EXPECT_EQ(platform::home_dir(), env.home());
    EXPECT_EQ(platform::temp_dir(), env.tmp());
    unsetenv("TMPDIR");
    EXPECT_EQ(platform::temp_dir(), fs::path("/tmp"));
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(platform::temp_dir(), fs::path("/tmp"));
    // Without HOME the account's home folder is used; it is absolute.
    unsetenv("HOME");
    // The account's folder depends on the machine running the test, so no exact path can be
    // expected here.
    EXPECT_TRUE(platform::home_dir().is_absolute());
}

TEST(PlatformFs, MakePrivateTempDirIsNewAndPrivate) {
    TempEnv env;
    auto a = platform::make_private_temp_dir("zelto-x-");
    // The same prefix twice must still give two folders, so part of the name has to differ from
    // call to call.
    auto b = platform::make_private_temp_dir("zelto-x-");
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->parent_path(), env.tmp());
    // rfind with position 0 can match only at the start, so 0 means that the name begins with the
    // prefix.
    EXPECT_EQ(a->filename().string().rfind("zelto-x-", 0), 0u);
    EXPECT_TRUE(fs::is_directory(*a));
    EXPECT_EQ(mode_of(*a), 0700u);

    // Beside the files it is for, when a parent is named.
    fs::create_directories(env.root() / "versions");
    auto c = platform::make_private_temp_dir(".n-", env.root() / "versions");
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(c->parent_path(), env.root() / "versions");
    EXPECT_EQ(mode_of(*c), 0700u);
}

TEST(PlatformFs, MakePrivateTempDirFailsWithAMessage) {
    TempEnv env;
    // The temp folder named here does not exist. The call must report that and not create it.
    setenv("TMPDIR", (env.root() / "missing").c_str(), 1);
    auto r = platform::make_private_temp_dir("x");
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
}

TEST(PlatformFs, CreatePrivateDirMakesParentsAndTheLastOne0700) {
    TempEnv env;
    const fs::path dir = env.root() / "a" / "b" / "c";
    ASSERT_TRUE(platform::create_private_dir(dir).ok());
    EXPECT_TRUE(fs::is_directory(dir));
    // Only the mode of the last folder, c, is checked; what a and b get is left open.
    EXPECT_EQ(mode_of(dir), 0700u);
    // An existing folder is fine.
    EXPECT_TRUE(platform::create_private_dir(dir).ok());
}

TEST(PlatformFs, CreatePrivateDirFailures) {
    TempEnv env;
    write_all(env.root() / "file", "x");
    // In turn: the name is taken by a regular file, a parent is a regular file, and the path is
    // empty. An existing name is accepted only when it is a folder.
    const fs::path bad[] = {env.root() / "file", env.root() / "file" / "below", fs::path()};
    for (const fs::path &p : bad) {
        SCOPED_TRACE(p.string());
        auto r = platform::create_private_dir(p);
        ASSERT_FALSE(r.ok());
        EXPECT_FALSE(r.error().empty());
    }
}

TEST(PlatformFs, ListDirSortedByName) {
    TempEnv env;
    const fs::path dir = env.root() / "list";
    // Created out of order on purpose of the check below. The folder "list" does not exist yet, so
    // write_all has to make it.
    for (const char *name : {"b", "a", "C", "_x", "a.txt", "ab", "Я"})
        write_all(dir / name, "");
    fs::create_directories(dir / "sub");
    std::vector<std::string> names;
    for (auto &p : platform::list_dir(dir)) {
        EXPECT_EQ(p.parent_path(), dir);
        names.push_back(p.filename().string());
    }
    // The order is by byte value, not by locale: 'C' is 0x43, '_' 0x5f, 'a' 0x61, and the first
    // byte of the Cyrillic name is 0xd0, so it comes last. A name that is a prefix of another goes
    // first, and '.' (0x2e) puts "a.txt" before "ab".
    EXPECT_EQ(names, (std::vector<std::string>{"C", "_x", "a", "a.txt", "ab", "b", "sub", "Я"}));
    EXPECT_TRUE(platform::list_dir(env.root() / "missing").empty());
    // A missing folder and a path that is a regular file both give an empty list, so a caller
    // can't tell them from an empty folder.
    EXPECT_TRUE(platform::list_dir(dir / "a").empty());
}

TEST(PlatformFs, WriteFileSyncedWritesExactBytesPrivately) {
    TempEnv env;
    const fs::path file = env.root() / "out.bin";
    // The length is given because the constructor would otherwise stop at the zero byte: 3 + 1 + 3
    // + 1 = 8 bytes.
    const std::string bytes("one\0two\xff", 8);
    ASSERT_TRUE(platform::write_file_synced(file, bytes).ok());
    EXPECT_EQ(read_all(file), bytes);
    EXPECT_EQ(mode_of(file), 0600u);
    // A shorter write truncates the earlier content.
    ASSERT_TRUE(platform::write_file_synced(file, "x").ok());
    EXPECT_EQ(read_all(file), "x");
    ASSERT_TRUE(platform::write_file_synced(file, "").ok());
    EXPECT_EQ(fs::file_size(file), 0u);
    // 3 << 20 is 3145728 bytes; the content must arrive whole however many write calls it takes.
    const std::string big(3 << 20, 'b');
    ASSERT_TRUE(platform::write_file_synced(file, big).ok());
    EXPECT_EQ(read_all(file), big);
}

TEST(PlatformFs, WriteFileSyncedFailures) {
    TempEnv env;
    fs::create_directories(env.root() / "dir");
    // A missing parent folder is not created by the write, and a folder at the name is not
    // replaced by a file.
    const fs::path bad[] = {env.root() / "missing" / "f", env.root() / "dir"};
    for (const fs::path &p : bad) {
        SCOPED_TRACE(p.string());
        auto r = platform::write_file_synced(p, "x");
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find(p.filename().string()), std::string::npos);
    }
}

TEST(PlatformFs, ReadFileRoundTripAndFailures) {
    TempEnv env;
    // Five bytes with a zero in the middle and a lone 0xc3, which starts a UTF-8 pair that never
    // ends. Reading must hand them back without checking or converting text.
    const std::string bytes("a\0b\n\xc3", 5);
    write_all(env.root() / "f", bytes);
    auto r = platform::read_file(env.root() / "f");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, bytes);
    write_all(env.root() / "empty", "");
    // An empty file is a success with empty content, unlike the missing file and the folder below,
    // which fail.
    EXPECT_EQ(*platform::read_file(env.root() / "empty"), "");
    EXPECT_FALSE(platform::read_file(env.root() / "missing").ok());
    EXPECT_FALSE(platform::read_file(env.root()).ok());
}

// The game folder's shared parts (versions, libraries, assets, .java, .cache) may hold what
// someone planted at a file's name or at its ".part": every writer replaces it as itself,
// never writes through it and never waits on it.
TEST(PlatformFs, WritersReplaceWhatLiesAtTheName) {
    TempEnv env;
    // The canaries are what the planted links point to. A writer that follows a link, or writes
    // into a file that has a second name, would change them.
    const fs::path canary = env.root() / "canary.txt";
    const fs::path canary_dir = env.root() / "canary-dir";
    const fs::path source = env.root() / "source.bin";
    write_all(source, "new bytes");
    using Plant = std::function<void(const fs::path &)>;
    // Each entry puts one kind of obstacle at the target path before the write. The FIFO has no
    // reader, so a plain blocking open for writing would wait there.
    const std::pair<const char *, Plant> planted[] = {
        {"nothing", [](const fs::path &) {}},
        {"older file", [](const fs::path &p) { write_all(p, "old and longer content"); }},
        {"link to a file", [&](const fs::path &p) { fs::create_symlink(canary, p); }},
        {"link to a folder", [&](const fs::path &p) { fs::create_symlink(canary_dir, p); }},
        {"dangling link", [&](const fs::path &p) { fs::create_symlink(env.root() / "none", p); }},
        {"second name of a file", [&](const fs::path &p) { fs::create_hard_link(canary, p); }},
        {"FIFO", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
    };
    using Write = std::function<util::Status(const fs::path &)>;
    // All three writers must leave the same "new bytes", the last one by copying them from source,
    // so one set of checks serves every pair.
    const std::pair<const char *, Write> writers[] = {
        {"File::create",
         [](const fs::path &p) -> util::Status {
             auto f = platform::File::create(p);
             if (!f)
                 return util::propagate(f);
             if (auto w = f->write_all("new bytes"); !w)
                 return w;
             // The result of close is passed on because a write error may show up only there.
             return f->close();
         }},
        {"write_file_synced",
         [](const fs::path &p) { return platform::write_file_synced(p, "new bytes"); }},
        {"copy_file_synced",
         [&](const fs::path &p) { return platform::copy_file_synced(source, p); }},
    };
    int n = 0;
    for (const auto &[writer, write] : writers)
        for (const auto &[what, plant] : planted) {
            SCOPED_TRACE(std::string(writer) + " over " + what);
            // Written anew each round, since EXPECT failures let the loop go on and a damaged
            // canary would spoil later rounds. It must also exist before plant runs, as a hard
            // link needs its file.
            write_all(canary, "canary");
            fs::create_directories(canary_dir);
            // The counter gives each of the 3 x 7 = 21 pairs its own name, client-0 to client-20,
            // so nothing left by one round lies in the way of the next.
            const fs::path target = env.root() / ("client-" + std::to_string(n++) + ".jar.part");
            plant(target);
            const auto start = std::chrono::steady_clock::now();
            auto done = write(target);
            ASSERT_TRUE(done.ok()) << done.error();
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
            // symlink_status looks at the name itself. With status, a link left in place and
            // pointing to a regular file would pass.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
            // Writing into the hard-linked file in place would leave a count of 2.
            EXPECT_EQ(fs::hard_link_count(target), 1u);
            EXPECT_EQ(read_all(target), "new bytes");
            EXPECT_EQ(read_all(canary), "canary");
            EXPECT_TRUE(fs::is_empty(canary_dir));
        }
}

// Readers of those parts take regular files only: a FIFO or a device is refused unopened
// instead of holding the reader (a repair) until someone writes to it.
TEST(PlatformFs, ReadersRefuseWhatIsNotARegularFile) {
    TempEnv env;
    const fs::path fifo = env.root() / "client.jar";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink(fifo, env.root() / "link.jar");
    write_all(env.root() / "real.jar", "jar");
    fs::create_symlink(env.root() / "real.jar", env.root() / "to-real.jar");
    for (const char *name : {"client.jar", "link.jar", "/dev/null"}) {
        SCOPED_TRACE(name);
        // Joining with an absolute path drops the left side, so "/dev/null" stays "/dev/null"
        // while the other two names lie below the root.
        const fs::path p = env.root() / name;
        const auto start = std::chrono::steady_clock::now();
        auto read = platform::read_file(p);
        auto opened = platform::File::open_read(p);
        auto copied = platform::copy_file_synced(p, env.root() / "copy");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // A call that succeeded contributes an empty string, which lacks the expected words, so a
        // wrong success fails here just like a wrong message.
        for (const std::string &error :
             {read.ok() ? "" : read.error(), opened.ok() ? "" : opened.error(),
              copied.ok() ? "" : copied.error()})
            EXPECT_NE(error.find("это не обычный файл"), std::string::npos) << error;
    }
    // A link to a regular file is the file, as the game would read it.
    EXPECT_EQ(*platform::read_file(env.root() / "to-real.jar"), "jar");
    EXPECT_TRUE(platform::File::open_read(env.root() / "to-real.jar").ok());
}

// What no archive holds but a sweep must still take: a socket; and the folder's own mode.
TEST(PlatformFs, SweepRemovesSocketsAndLinksAndOpensTheFolder) {
    TempEnv env;
    const fs::path dir = env.root() / "extract";
    write_all(dir / "sub" / "a.txt", "a");
    ::chmod((dir / "sub" / "a.txt").c_str(), 02600);
    // The link's target is relative and resolves to a.txt beside it. It has to go even though it
    // stays inside the folder.
    fs::create_symlink("a.txt", dir / "sub" / "b.txt");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock = (dir / "sock").string();
    // sun_path is a short fixed array. The strict comparison leaves room for the closing zero,
    // which comes from addr being zeroed.
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::copy(sock.begin(), sock.end(), addr.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind creates the socket's file in the folder, and closing the descriptor does not remove it.
    // This has to happen before the folder's mode is set to 0.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::close(fd);
    ::chmod(dir.c_str(), 0);
    ASSERT_TRUE(platform::sweep_extracted(dir).ok());
    // The socket and the link are gone, while the folder "sub", marked "/", and the regular file
    // with its content remain.
    EXPECT_EQ(testkit::tree_snapshot(dir),
              (std::map<std::string, std::string>{{"sub", "/"}, {"sub/a.txt", "a"}}));
    // The setgid bit set above is taken off: 02600 becomes 0600.
    EXPECT_EQ(mode_of(dir / "sub" / "a.txt"), 0600u);
    // The folder had mode 0, so the owner's bits must have been given back; the mask leaves the
    // group's and others' bits open.
    EXPECT_EQ(mode_of(dir) & 0700, 0700u);
    // The folder itself is not followed when it is a link.
    fs::create_symlink(dir, env.root() / "to-extract");
    EXPECT_FALSE(platform::sweep_extracted(env.root() / "to-extract").ok());
}

// There is no result to check: the test passes when the calls return without throwing, for a
// missing folder and an empty path too.
TEST(PlatformFs, SyncDirNeverFails) {
    TempEnv env;
    platform::sync_dir(env.root());
    platform::sync_dir(env.root() / "missing");
    platform::sync_dir(fs::path());
}

TEST(PlatformFs, FlushFilesOfManyFoldersOrNamesTheMissingOne) {
    TempEnv env;
    std::vector<fs::path> files;
    for (auto sub : {"a", "b/c", "b/d"})
        for (auto name : {"1.part", "2.part"}) {
            files.push_back(env.root() / sub / name);
            testkit::write_all(files.back(), "data");
        }
    EXPECT_TRUE(platform::flush_files(files).ok());
    EXPECT_TRUE(platform::flush_files({}).ok());
    // Only this seventh file was never written, so the error has to name its path among six good
    // ones.
    files.push_back(env.root() / "gone" / "3.part");
    auto missing = platform::flush_files(files);
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("gone"), std::string::npos) << missing.error();
}

TEST(PlatformFs, NoDescriptorIsLeft) {
    TempEnv env;
    // Counted after TempEnv is built, so that anything it keeps open is in both numbers.
    const size_t before = open_descriptors();
    // Successful and failing calls are mixed, because an early return on an error is where a
    // descriptor is easily left open. One lost per round would add 50.
    for (int i = 0; i < 50; ++i) {
        (void)platform::write_file_synced(env.root() / "f", "data");
        (void)platform::write_file_synced(env.root() / "missing" / "f", "data");
        (void)platform::write_file_synced(env.root(), "data");
        (void)platform::read_file(env.root() / "f");
        (void)platform::read_file(env.root());
        (void)platform::read_file(env.root() / "missing");
        platform::sync_dir(env.root());
        (void)platform::flush_files({env.root() / "f", env.root() / "missing" / "f"});
        (void)platform::list_dir(env.root());
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST(PlatformFs, WallClockAndErrorText) {
    // The bound also catches a wrong unit: the same time in seconds is about a thousand times
    // smaller.
    EXPECT_GT(platform::wall_clock_ms(), 1704067200000LL); // after 2024-01-01
    EXPECT_FALSE(platform::error_text(ENOENT).empty());
}

} // namespace

namespace {

TEST(LauncherRoots, EachLaunchersFoldersInOrderBelowHomeAndDataFolder) {
    TempEnv env;
    using platform::OtherLauncher;
    // Flatpak keeps application data below the home folder's .var/app, so those paths start from
    // home and not from the data folder.
    const fs::path home = env.home(), data = env.data_home(), flatpak = home / ".var" / "app";
    const std::pair<OtherLauncher, std::vector<fs::path>> cases[] = {
        {OtherLauncher::MinecraftX, {home / ".minecraftx" / "instances"}},
        {OtherLauncher::CurseForge, {home / "curseforge" / "minecraft" / "Instances"}},
        {OtherLauncher::Prism,
         {data / "PrismLauncher" / "instances",
          flatpak / "org.prismlauncher.PrismLauncher" / "data" / "PrismLauncher" / "instances",
          data / "multimc" / "instances"}},
        {OtherLauncher::ModrinthApp,
         {data / "ModrinthApp" / "profiles", data / "com.modrinth.theseus" / "profiles",
          flatpak / "com.modrinth.ModrinthApp" / "data" / "ModrinthApp" / "profiles"}},
        {OtherLauncher::ATLauncher,
         {data / "atlauncher" / "instances",
          flatpak / "com.atlauncher.ATLauncher" / "data" / "atlauncher" / "instances"}},
    };
    // Vectors compare element by element, so the order of the roots is checked as well. This test
    // creates none of the folders, and the full lists are still expected.
    for (const auto &[which, want] : cases)
        EXPECT_EQ(platform::launcher_instance_roots(which), want) << static_cast<int>(which);
    EXPECT_EQ(platform::official_launcher_dir(), home / ".minecraft");
    // Case matters in Linux file names.
    EXPECT_EQ(platform::path_compare_text("/Home/A"), "/Home/A");
}

} // namespace
