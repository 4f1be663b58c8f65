// Override folders extracted into `.cache/overrides` from hostile archives: what stays there is
// regular files and folders, with no owner but ours and no set-id bit.
#include "packs/overrides.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "platform/fs.h"
#include "store/store.h"
#include "support/temp_env.h"
#include "support/zip_kit.h"

namespace {

namespace fs = std::filesystem;
using testkit::read_all;
using testkit::write_all;

class Overrides : public ::testing::Test {
  protected:
    void SetUp() override {
        store::set_settings(util::Json{{"gameDir", game.string()}});
        write_all(canary, "canary");
        fs::create_directories(canary_dir);
        write_all(canary_dir / "kept.txt", "kept");
        write_all(bytes, "bytes");
    }
    fs::path cache() const { return game / ".cache" / "overrides"; }
    util::Result<std::vector<packs::OverrideFile>> prepare(const fs::path &archive,
                                                           const std::string &pack_id) {
        return packs::prepare_overrides(archive.string(), pack_id, "1.0", std::nullopt, {});
    }

    testkit::TempEnv env;
    fs::path game = env.root() / "game";
    fs::path canary = env.root() / "canary.txt";
    fs::path canary_dir = env.root() / "canary-dir";
    fs::path bytes = env.root() / "bytes.txt";
};

std::string paths_of(const std::vector<packs::OverrideFile> &files) {
    std::string out;
    for (const auto &f : files)
        out += f.path + ";";
    return out;
}

// Every entry below `dir` that is not a plain folder or file, or keeps a bit it must not.
std::vector<std::string> special_entries(const fs::path &dir) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st {};
        EXPECT_EQ(::lstat(it->path().c_str(), &st), 0) << it->path();
        const std::string name = it->path().lexically_relative(dir).string();
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            out.push_back(name + " (kind)");
        if (st.st_mode & (S_ISUID | S_ISGID))
            out.push_back(name + " (set-id)");
        if (S_ISDIR(st.st_mode) && (st.st_mode & S_IRWXU) != S_IRWXU)
            out.push_back(name + " (closed folder)");
        if (st.st_uid != ::geteuid())
            out.push_back(name + " (owner)");
    }
    return out;
}

TEST_F(Overrides, AHostileArchiveLeavesOnlyFilesAndFoldersInTheCache) {
    const std::string file = " type=file uid=4321 gid=4321 contents=" + bytes.string();
    std::string mtree = "./config type=dir mode=0755 uid=4321\n"
                        "./config/a.txt" +
                        file + " mode=0644\n" + "./link-to-file type=link link=" + canary.string() +
                        "\n" + "./link-to-folder type=link link=" + canary_dir.string() + "\n" +
                        "./config/rel-link type=link link=../../../canary.txt\n"
                        "./fifo type=fifo mode=0644\n"
                        "./setuid" +
                        file + " mode=04755\n" + "./setgid" + file + " mode=02755\n" +
                        "./shared type=dir mode=03777\n"
                        "./locked type=dir mode=0000\n"
                        "./locked/inside.txt" +
                        file + " mode=0000\n";
    // Device nodes are made by the tool only when it runs as root (as it does in CI).
    if (::geteuid() == 0)
        mtree += "./null type=char device=native,1,3 mode=0666\n"
                 "./disk type=block device=native,7,0 mode=0600\n";
    const fs::path tar = env.root() / "hostile.tar";
    ASSERT_EQ(testkit::make_tar_from_mtree(tar, mtree), "");

    auto files = prepare(tar, "file-1");
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(paths_of(*files), "config/a.txt;locked/inside.txt;setgid;setuid;");
    const fs::path root = cache() / "file-1-1.0";
    ASSERT_TRUE(fs::is_directory(root));
    EXPECT_EQ(special_entries(root), std::vector<std::string>{});
    for (const auto &f : *files)
        EXPECT_EQ(read_all(f.source), "bytes") << f.path;
    EXPECT_EQ(read_all(canary), "canary");
    EXPECT_EQ(testkit::tree_snapshot(canary_dir),
              (std::map<std::string, std::string>{{"kept.txt", "kept"}}));
    // Nothing is left beside the folder.
    std::vector<std::string> beside;
    for (const auto &e : fs::directory_iterator(cache()))
        beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"file-1-1.0"});
}

// A folder extracted by an earlier version of the launcher is swept before it is used too.
TEST_F(Overrides, AnOlderCachedFolderIsSweptBeforeItIsScanned) {
    const fs::path root = cache() / "file-2-1.0";
    write_all(root / "config" / "a.txt", "a");
    fs::create_symlink(canary, root / "config" / "b.txt");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    ::chmod((root / "config").c_str(), 0);
    auto files = prepare(env.root() / "unused.zip", "file-2");
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(paths_of(*files), "config/a.txt;");
    EXPECT_EQ(special_entries(root), std::vector<std::string>{});
}

// A killed process leaves its private extraction folder: the pack's own ones of some age go at
// the next extraction; a fresh one (another extraction now) and other packs' stay.
TEST_F(Overrides, OldExtractionFoldersOfThePackAreRemoved) {
    const auto now = fs::file_time_type::clock::now();
    struct Left {
        const char *name;
        std::chrono::minutes age;
        bool removed;
    } left[] = {
        {".extract-file-3-aB3xYz", std::chrono::minutes(60), true},
        {".extract-file-3-Qw7eRt", std::chrono::minutes(0), false},
        {".extract-file-3-2-aB3xYz", std::chrono::minutes(60), false}, // pack "file-3-2"
        {".extract-file-33-aB3xYz", std::chrono::minutes(60), false},
    };
    for (const Left &l : left) {
        write_all(cache() / l.name / "half" / "a.txt", "half");
        fs::last_write_time(cache() / l.name, now - l.age);
    }
    const fs::path zip = env.root() / "o.zip";
    ASSERT_EQ(testkit::make_zip(zip, {{"config/x.txt", "x"}}), "");
    auto files = prepare(zip, "file-3");
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(paths_of(*files), "config/x.txt;");
    for (const Left &l : left)
        EXPECT_EQ(fs::exists(cache() / l.name), !l.removed) << l.name;
}

} // namespace
