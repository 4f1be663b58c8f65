/*
 * Runs game::fetch_files and the small JSON and file checks beside it against real folders in a
 * private environment, with a fake server answering for the game hosts. A typical case describes a
 * file as a DownloadItem, plants something at its target or in another launcher's folder, fetches,
 * and then compares the bytes on disk, the requests the server saw and the progress events. The
 * request count is what tells a reused copy from a download, since both leave the same bytes at
 * the target. It grows over a whole test, so a later expectation includes the earlier calls. The
 * GameJson cases need no server.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "api_base/progress.h"
#include "game/files.h"
#include "game_fixture.h"
#include "support/recorder.h"

namespace {

using gametest::Json;
using gametest::sha1_hex;
using testkit::read_all;
using testkit::write_all;
namespace fs = std::filesystem;

class FetchFiles : public gametest::GameTest {
  protected:
    // A library item whose bytes the fake libraries host serves.
    net::DownloadItem library(const std::string &rel, const std::string &bytes,
                              bool serve_it = true, bool with_hash = true) {
        // The fixture maps this host to "/libraries/" on the fake server, so rel "a/b/1/b-1.jar"
        // is answered at "/libraries/a/b/1/b-1.jar". Tests that set a route or read hits directly
        // rely on that path.
        const std::string url = "https://libraries.minecraft.net/" + rel;
        if (serve_it)
            serve(url, bytes);
        // Hash and size come from `bytes` even when nothing is served. A test that wants a
        // mismatch therefore plants or serves other bytes itself and leaves the item as it is.
        return net::DownloadItem{.dest = root() / "libraries" / rel,
                                 .relPath = rel,
                                 .url = url,
                                 .sha1 = with_hash ? std::optional(sha1_hex(bytes)) : std::nullopt,
                                 .size = bytes.size()};
    }
    // These four roots have to match the folders fetch_files searches. A copy planted anywhere
    // else would go unseen and the test would end in a download instead.
    fs::path official() const { return env.home() / ".minecraft"; }
    fs::path minecraftx() const { return env.home() / ".minecraftx"; }
    fs::path curseforge() const { return env.home() / "curseforge" / "minecraft" / "Install"; }
    fs::path prism() const { return env.data_home() / "PrismLauncher"; }

    std::vector<std::string> progress_texts() const {
        std::vector<std::string> out;
        for (auto &e : ui.events("progress"))
            out.push_back(e["text"].get<std::string>());
        return out;
    }

    testkit::UiRecorder ui;
    api::ProgressSink sink;
};

TEST_F(FetchFiles, DownloadsWhatIsMissingThenFindsItPresent) {
    std::vector<net::DownloadItem> items;
    // Sizes run from 100 to 139 bytes, all different, so a body stored under another item's name
    // shows up in the size comparison below.
    for (int i = 0; i < 40; ++i)
        items.push_back(
            library("g/a" + std::to_string(i) + "/1/a-1.jar", std::string(100 + i, 'x')));
    ASSERT_TRUE(game::fetch_files(items, "libraries", "Библиотеки", &sink).ok());
    for (auto &item : items)
        EXPECT_EQ(read_all(item.dest).size(), item.size);
    // Exactly one request for each item: nothing was asked for twice.
    EXPECT_EQ(requests(), 40u);
    auto texts = progress_texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "Библиотеки: ищем на компьютере…");
    EXPECT_NE(texts.back().find("Библиотеки: "), std::string::npos);
    EXPECT_NE(texts.back().find(" МБ"), std::string::npos);

    // Present with the right size: no request, no progress at all.
    ui.clear();
    ASSERT_TRUE(game::fetch_files(items, "libraries", "Библиотеки", &sink).ok());
    // Still 40 and not 80: clearing the recorder drops the events but not the server's count, so
    // an unchanged total means the second call asked for nothing.
    EXPECT_EQ(requests(), 40u);
    EXPECT_TRUE(ui.events("progress").empty());
}

TEST_F(FetchFiles, PresenceIsTheSizeOnlyAndZeroMeansNotEmpty) {
    auto item = library("g/s/1/s-1.jar", "right bytes");
    // Both texts are 11 bytes long, and the item does carry the hash of "right bytes". Keeping the
    // planted text therefore shows that the size alone decided.
    write_all(item.dest, "wrong bytes"); // same length: present, its hash is not read
    ASSERT_TRUE(game::fetch_files({item}, "libraries", "L", &sink).ok());
    EXPECT_EQ(read_all(item.dest), "wrong bytes");
    EXPECT_EQ(requests(), 0u);

    // 5 bytes against the expected 11, so the file counts as missing and is fetched over the old
    // one.
    write_all(item.dest, "short");
    ASSERT_TRUE(game::fetch_files({item}, "libraries", "L", &sink).ok());
    EXPECT_EQ(read_all(item.dest), "right bytes");

    auto unsized = library("g/u/1/u-1.jar", "abc");
    // Size 0 stands for "unknown". Any file with content would then do, but the empty one written
    // next does not, so the item is downloaded.
    unsized.size = 0;
    write_all(unsized.dest, "");
    ASSERT_TRUE(game::fetch_files({unsized}, "libraries", "L", &sink).ok());
    EXPECT_EQ(read_all(unsized.dest), "abc");
}

TEST_F(FetchFiles, AnItemWithoutAddressIsNeitherCopiedNorDownloaded) {
    net::DownloadItem item{.dest = root() / "libraries" / "x/forge-client.jar",
                           .relPath = "x/forge-client.jar",
                           .url = "",
                           .sha1 = std::nullopt,
                           .size = 0};
    // The copy lies exactly where a reuse would look for it, which leaves the empty address as the
    // reason it is not taken.
    write_all(official() / "libraries" / "x/forge-client.jar", "elsewhere");
    // The call succeeds although no file appears. For an item without an address, ok() does not
    // tell the caller that the target exists.
    ASSERT_TRUE(game::fetch_files({item}, "libraries", "L", &sink).ok());
    EXPECT_FALSE(fs::exists(item.dest));
    EXPECT_EQ(requests(), 0u);
    EXPECT_TRUE(ui.events("progress").empty());
}

TEST_F(FetchFiles, ReusesACopyFromTheOfficialLauncherFolderWithoutARequest) {
    const std::string bytes = "the real library";
    // The item has an address but no served body, so only the planted copy can make the fetch
    // succeed.
    auto item = library("org/ow2/asm/asm/9.6/asm-9.6.jar", bytes, /*serve_it=*/false);
    write_all(official() / "libraries" / item.relPath, bytes);
    ASSERT_TRUE(game::fetch_files({item}, "libraries", "Библиотеки", &sink).ok());
    EXPECT_EQ(read_all(item.dest), bytes);
    EXPECT_EQ(requests(), 0u);
    EXPECT_FALSE(fs::exists(item.dest.string() + ".copy"));
    // The other launcher's file stays where it was.
    EXPECT_EQ(read_all(official() / "libraries" / item.relPath), bytes);
}

// Whatever someone planted at a library's name, at its ".part" (a download) or at its ".copy"
// (a copy from another launcher) is replaced: a link is never written through, a FIFO never
// holds the fetch.
TEST_F(FetchFiles, APlantedLinkOrFifoAtAFileOrItsTemporaryNameIsReplaced) {
    // The planted links point here. A write that followed one would change this text, which each
    // round compares at its end.
    const fs::path canary = env.root() / "canary.txt";
    struct Case {
        const char *suffix;
        bool fifo;
        bool reuse; // found in the official launcher's folder instead of downloaded
    } cases[] = {
        {"", false, false},     {"", true, false},      {".part", false, false},
        {".part", true, false}, {".copy", false, true}, {".copy", true, true},
    };
    // The number goes into both path and bytes, so no round finds its file already present from
    // the one before.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.suffix) + (c.fifo ? " FIFO" : " link") +
                     (c.reuse ? " (copy)" : " (download)"));
        write_all(canary, "canary");
        const std::string bytes = "library bytes " + std::to_string(n);
        auto item = library("g/a/" + std::to_string(n) + "/a.jar", bytes, !c.reuse);
        ++n;
        if (c.reuse)
            write_all(official() / "libraries" / item.relPath, bytes);
        // The suffix is joined as text because it belongs to the file name; with the path operator
        // ".part" would become an entry below a folder. An empty suffix plants at the target
        // itself.
        const fs::path planted = item.dest.string() + c.suffix;
        fs::create_directories(planted.parent_path());
        if (c.fifo)
            ASSERT_EQ(::mkfifo(planted.c_str(), 0644), 0);
        else
            fs::create_symlink(canary, planted);
        const auto start = std::chrono::steady_clock::now();
        auto fetched = game::fetch_files({item}, "libraries", "Библиотеки", &sink);
        ASSERT_TRUE(fetched.ok()) << fetched.error();
        // Opening a FIFO for writing normally waits until a reader comes, so a fetch that opened
        // the planted one would stall. The limit is generous to allow for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        // symlink_status looks at the entry itself. A plain status would follow a link left at the
        // target and report the regular file behind it.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(item.dest)));
        EXPECT_EQ(read_all(item.dest), bytes);
        EXPECT_EQ(read_all(canary), "canary");
    }
}

TEST_F(FetchFiles, EveryOtherLauncherRootAndKind) {
    struct Case {
        fs::path root;
        std::string kind, rel;
    };
    const Case cases[] = {
        {official(), "versions", "1.20.1/1.20.1.jar"},
        {minecraftx(), "libraries", "a/b/1/b-1.jar"},
        {curseforge(), "assets", "objects/ab/ab00000000000000000000000000000000000000"},
        {prism(), "libraries", "c/d/2/d-2.jar"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.root.string() + " " + c.rel);
        const std::string bytes = "bytes of " + c.rel;
        // `kind` names the folder below the target root, the folder below the other launcher's
        // root and the argument of the fetch, so the three have to agree. Nothing is served at the
        // address, which makes the planted copy the only source.
        net::DownloadItem item{.dest = root() / c.kind / c.rel,
                               .relPath = c.rel,
                               .url = "https://libraries.minecraft.net/never/" + c.rel,
                               .sha1 = sha1_hex(bytes),
                               .size = bytes.size()};
        write_all(c.root / c.kind / c.rel, bytes);
        ASSERT_TRUE(game::fetch_files({item}, c.kind, "L", &sink).ok());
        EXPECT_EQ(read_all(item.dest), bytes);
    }
    EXPECT_EQ(requests(), 0u);
}

TEST_F(FetchFiles, AWrongCopyInTheFirstRootGivesWayToTheSecond) {
    const std::string bytes = "good";
    auto item = library("a/b/1/b-1.jar", bytes, /*serve_it=*/false);
    write_all(official() / "libraries" / item.relPath, "evil"); // right size, wrong hash
    // The second root is tried after the first copy fails its hash. Stopping at the first file
    // found would end in a request here, and none is expected.
    write_all(minecraftx() / "libraries" / item.relPath, bytes);
    ASSERT_TRUE(game::fetch_files({item}, "libraries", "L", &sink).ok());
    EXPECT_EQ(read_all(item.dest), bytes);
    EXPECT_EQ(requests(), 0u);
}

TEST_F(FetchFiles, ACopyThatFailsItsHashNeverStaysAtTheTarget) {
    auto item = library("a/b/1/b-1.jar", "good", /*serve_it=*/false);
    write_all(official() / "libraries" / item.relPath, "evil");
    // With the copy failing its hash and the host answering 404, no source is left, so the fetch
    // has to fail and leave neither target nor ".copy" behind.
    server.route("/libraries/a/b/1/b-1.jar", testkit::Reply::with_status(404));
    auto got = game::fetch_files({item}, "libraries", "L", &sink);
    EXPECT_FALSE(got.ok());
    EXPECT_FALSE(fs::exists(item.dest));
    EXPECT_FALSE(fs::exists(item.dest.string() + ".copy"));
    // A lower bound, because the downloader may retry a failed request; the fixture's sleeper
    // keeps such waits short.
    EXPECT_GE(server.hits("/libraries/a/b/1/b-1.jar"), 1u);

    // With the host back the download replaces nothing bad: the target holds the real bytes.
    server.route("/libraries/a/b/1/b-1.jar", testkit::Reply::ok("good"));
    ASSERT_TRUE(game::fetch_files({item}, "libraries", "L", &sink).ok());
    EXPECT_EQ(read_all(item.dest), "good");
}

TEST_F(FetchFiles, AReuseCopyWithoutHashOnlyNeedsTheSize) {
    // Without a hash "wxyz" passes for "abcd", since both are 4 bytes. The second item's copy has
    // 11 bytes, so that one is downloaded.
    auto item = library("a/n/1/n-1.jar", "abcd", /*serve_it=*/false, /*with_hash=*/false);
    write_all(official() / "libraries" / item.relPath, "wxyz");
    ASSERT_TRUE(game::fetch_files({item}, "libraries", "L", &sink).ok());
    EXPECT_EQ(read_all(item.dest), "wxyz");
    // A copy of another size is not taken.
    auto other = library("a/m/1/m-1.jar", "abcd", /*serve_it=*/true, /*with_hash=*/false);
    write_all(official() / "libraries" / other.relPath, "longer text");
    ASSERT_TRUE(game::fetch_files({other}, "libraries", "L", &sink).ok());
    EXPECT_EQ(read_all(other.dest), "abcd");
}

TEST_F(FetchFiles, ACandidateOutsideTheOtherLauncherFolderIsNeverRead) {
    const std::string bytes = "secret";
    write_all(env.home() / "secret.txt", bytes);
    // The folder exists, so ~/.minecraft/libraries/../../secret.txt would resolve.
    fs::create_directories(official() / "libraries");
    // Proves that the path really leads to the secret. Otherwise the fetch could skip the
    // candidate merely because it does not exist, and the test would show nothing.
    ASSERT_TRUE(fs::exists(official() / "libraries" / "../../secret.txt"));
    // "secret" and "served" are both 6 bytes and there is no hash, so the secret would pass the
    // content checks. Only the check of the path can turn it down.
    net::DownloadItem item{.dest = root() / "libraries" / "x.jar",
                           .relPath = "../../secret.txt",
                           .url = "https://libraries.minecraft.net/x.jar",
                           .sha1 = std::nullopt,
                           .size = bytes.size()};
    serve(item.url, "served");
    ASSERT_TRUE(game::fetch_files({item}, "libraries", "L", &sink).ok());
    EXPECT_EQ(read_all(item.dest), "served");
}

TEST_F(FetchFiles, TheFirstDownloadErrorIsTheResult) {
    auto good = library("a/g/1/g-1.jar", "good");
    auto bad = library("a/h/1/h-1.jar", "expected", /*serve_it=*/false);
    // "tampered" has the 8 bytes of "expected", so the size agrees and only the hash gives it
    // away. The good item in the same batch must not hide that error.
    serve(bad.url, "tampered");
    auto got = game::fetch_files({good, bad}, "libraries", "L", &sink);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().find("Хеш не совпал: h-1.jar"), std::string::npos) << got.error();
    EXPECT_FALSE(fs::exists(bad.dest));
}

TEST(GameJson, ReadWriteAndFileOk) {
    testkit::TempEnv env;
    const fs::path p = env.root() / "a" / "b" / "v.json";
    // Neither "a" nor "a/b" exists yet: write_json makes the parent folders itself.
    ASSERT_TRUE(game::write_json(p, Json{{"id", "x"}, {"n", {1, 2}}}).ok());
    EXPECT_EQ(read_all(p), R"({"id":"x","n":[1,2]})");
    EXPECT_EQ(game::read_json(p), (Json{{"id", "x"}, {"n", {1, 2}}}));
    // Text that does not parse and a file that is missing give the same empty result, so a caller
    // cannot tell them apart from the value.
    write_all(p, "{trunc");
    EXPECT_FALSE(game::read_json(p).has_value());
    EXPECT_FALSE(game::read_json(env.root() / "none.json").has_value());
    // A folder where the file should go: the system's text.
    fs::create_directories(env.root() / "dir.json");
    auto w = game::write_json(env.root() / "dir.json", Json::object());
    EXPECT_FALSE(w.ok());

    write_all(env.root() / "f", "12345");
    EXPECT_TRUE(game::file_ok(env.root() / "f", 5));
    EXPECT_FALSE(game::file_ok(env.root() / "f", 4));
    // An expected size of 0 accepts any file with content: 5 bytes pass here, while the empty file
    // below does not.
    EXPECT_TRUE(game::file_ok(env.root() / "f", 0));
    write_all(env.root() / "e", "");
    EXPECT_FALSE(game::file_ok(env.root() / "e", 0));
    EXPECT_FALSE(game::file_ok(env.root() / "missing", 0));
}

TEST(GameJson, SizeAndShaFields) {
    Json o;
    ASSERT_TRUE(util::try_parse(R"({"a":5,"b":-1,"c":2.5,"d":"7","e":18446744073709551615,
        "h":"ABCDEFABCDEFABCDEFABCDEFABCDEFABCDEFABCD","i":"abc","j":5})",
                                o));
    EXPECT_EQ(game::size_field(o, "a"), 5u);
    // A negative, fractional, textual or absent size reads as 0, the "unknown" that file_ok
    // understands. In particular -1 must not wrap round to a huge unsigned number.
    EXPECT_EQ(game::size_field(o, "b"), 0u);
    EXPECT_EQ(game::size_field(o, "c"), 0u);
    EXPECT_EQ(game::size_field(o, "d"), 0u);
    // The largest 64-bit unsigned value has to come through exactly; a detour through a signed
    // integer or a double would change it.
    EXPECT_EQ(game::size_field(o, "e"), 18446744073709551615u);
    EXPECT_EQ(game::size_field(o, "none"), 0u);
    // Upper-case digits come back in lower case. Text that is not a full 40-digit hash, like a
    // value that is no string, gives no hash at all.
    EXPECT_EQ(game::sha1_field(o, "h"), "abcdefabcdefabcdefabcdefabcdefabcdefabcd");
    EXPECT_FALSE(game::sha1_field(o, "i").has_value());
    EXPECT_FALSE(game::sha1_field(o, "j").has_value());
}

} // namespace
