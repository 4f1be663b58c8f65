// The Java runtime against a fake Adoptium: a real small runtime made with jlink, and archives
// that are damaged, misnamed or incomplete.
#include "install/java.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "api_base/progress.h"
#include "net/endpoints.h"
#include "store/store.h"
#include "support/clock.h"
#include "support/fake_server.h"
#include "support/java_kit.h"
#include "support/recorder.h"
#include "support/temp_env.h"
#include "support/zip_kit.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using sources::ContentManifest;
using util::Json;

// The 17 in this path ties the fixture to one major version: ensure() defaults to Minecraft
// 1.20.1, for which Java 17 is chosen, and runtime_dir() ends in the same number. A test for
// another major would need its own route and folder.
constexpr const char *kQueryPath = "/adoptium/v3/assets/latest/17/hotspot";

class JavaRuntime : public ::testing::Test {
  protected:
    // Points requests for the real Adoptium host at the fake server. The redirect has to be
    // written before the endpoints are reloaded, or the reload would not see it.
    void SetUp() override {
        game = env.root() / "game";
        store::set_settings(Json{{"gameDir", game.string()}});
        testkit::write_endpoints(env.root(),
                                 {{"https://api.adoptium.net", server.url("/adoptium")}});
        net::reload_endpoints_for_tests();
    }

    // Adoptium's answer naming one package.
    void answer(const Json &package) {
        // The body is an array holding one object, [{"binary": {"package": ...}}]. Calling this
        // again replaces the earlier answer, so a test can change what the service says between
        // two ensure() calls.
        server.route(kQueryPath, testkit::Reply::ok(util::dump_compact(Json::array(
                                                        {{{"binary", {{"package", package}}}}})),
                                                    "application/json"));
    }
    // Serves the archive at /dl/<name> and names it in the answer with its real checksum.
    void offer(const fs::path &archive, const std::string &name, std::string checksum = "-") {
        // The bytes are copied into the reply, so rebuilding small.tar.gz later does not change
        // what this route serves.
        const std::string bytes = testkit::read_all(archive);
        server.route("/dl/" + name, testkit::Reply::ok(bytes));
        // "-" stands for "compute the real checksum". An empty string can't play that role,
        // because an empty checksum is itself a case under test and has to reach the answer
        // unchanged.
        if (checksum == "-")
            checksum = *install::hash_file_sha256(archive);
        answer(Json{{"name", name},
                    {"link", server.url("/dl/" + name)},
                    {"checksum", checksum},
                    {"size", bytes.size()}});
    }
    // A small archive: `files` below one folder `jre` (a value starting "-> " is a link).
    fs::path small_archive(const std::vector<std::pair<std::string, std::string>> &files) {
        // The source tree is wiped first so that files from an earlier call don't slip into this
        // archive. The output path is the same on each call, so a second archive overwrites the
        // first.
        const fs::path src = env.root() / "src";
        fs::remove_all(src);
        for (auto &[name, body] : files) {
            fs::create_directories((src / "jre" / name).parent_path());
            // "-> ../a/NOTICE" becomes a link to "../a/NOTICE". The target is stored as text and
            // need not exist, which lets tests pack dangling links and links that point outside.
            if (body.starts_with("-> "))
                fs::create_symlink(body.substr(3), src / "jre" / name);
            else
                testkit::write_all(src / "jre" / name, body);
        }
        const fs::path out = env.root() / "small.tar.gz";
        // With -C the entry names start at jre/ instead of carrying the temporary path. EXPECT is
        // used because gtest's ASSERT macros can't be used in a function that returns a value.
        EXPECT_EQ(testkit::run_program("/usr/bin/bsdtar",
                                       {"-czf", out.string(), "-C", src.string(), "jre"}),
                  0);
        return out;
    }
    // The manifest leaves its java field unset, so the Minecraft version alone decides the major.
    util::Result<fs::path> ensure(const std::string &minecraft = "1.20.1") {
        ContentManifest m{.version = "1", .minecraft = minecraft};
        return install::ensure_java("my-pack", m, sink);
    }
    fs::path runtime_dir() const { return game / ".java" / "17"; }

    // Declared first, so it is built before the server and the other members and destroyed after
    // them.
    testkit::TempEnv env;
    testkit::FakeServer server;
    testkit::FastSleeper sleeper;
    testkit::UiRecorder rec;
    api::ProgressSink sink;
    fs::path game;
};

TEST(JavaMajor, FromTheManifestOrTheMinecraftVersion) {
    // The boundaries matter most: 1.20.4 gives 17 and 1.20.5 gives 21, while 25.1 falls to 8 and
    // 26.1 gives 25. A patch that isn't a plain number doesn't count as reaching 5, so 1.20.5-pre1
    // and 1.20.99x stay at 17. Versions that can't be read, such as "snapshot" or "1..21", end at
    // 8.
    const std::vector<std::pair<std::string, uint64_t>> cases = {
        {"26.1", 25},        {"30", 25},     {"1.21", 21},  {"1.21.4", 21}, {"1.20.5", 21},
        {"1.20.6", 21},      {"1.20.4", 17}, {"1.20", 17},  {"1.18.2", 17}, {"1.17.1", 17},
        {"1.20.5-pre1", 17}, {"1.16.5", 8},  {"1.12.2", 8}, {"1.8.9", 8},   {"25.1", 8},
        {"snapshot", 8},     {"+1.+21", 21}, {"", 8},       {"1..21", 8},   {"1.20.99x", 17},
    };
    for (auto &[minecraft, major] : cases)
        EXPECT_EQ(install::choose_java_major(ContentManifest{.minecraft = minecraft}), major)
            << minecraft;
    // An explicit major in the manifest wins: 1.21 alone would give 21.
    EXPECT_EQ(install::choose_java_major(ContentManifest{.java = 17, .minecraft = "1.21"}), 17u);
}

TEST_F(JavaRuntime, ThePlayersOwnJavaIsTakenAsItIs) {
    // The path doesn't exist on purpose: it must come back unchecked, and no request may be made.
    store::set_settings(Json{{"javaPath", "/no/such/java"}});
    auto java = ensure();
    ASSERT_TRUE(java) << java.error();
    EXPECT_EQ(*java, "/no/such/java");
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(JavaRuntime, DownloadsChecksAndUnpacksARealRuntimeOnce) {
    const testkit::RuntimeArchive &rt = testkit::small_runtime_archive();
    // Building the runtime depends on the machine's tools, so a failure there skips the test
    // instead of failing it.
    if (!rt.error.empty())
        GTEST_SKIP() << rt.error;
    offer(rt.archive, rt.archive.filename().string());
    auto java = ensure();
    ASSERT_TRUE(java) << java.error();
    EXPECT_EQ(*java, runtime_dir() / rt.top / "bin" / "java");
    std::string version;
    // Running the binary shows that the unpacked tree kept its execute permission and is complete
    // enough to start.
    EXPECT_EQ(testkit::run_program(*java, {"-version"}, &version), 0) << version;
    EXPECT_EQ(fs::read_symlink(runtime_dir() / rt.top / "legal/java.management/LICENSE"),
              "../java.base/LICENSE");

    auto asked = server.requests(kQueryPath);
    ASSERT_EQ(asked.size(), 1u);
    // Compared as one string, so the order of the parameters counts too.
    EXPECT_EQ(asked[0].query, "os=linux&architecture=x64&image_type=jre&vendor=eclipse");
    // Only the runtime stays: no archive, no temporary folder.
    std::vector<std::string> left;
    // Directory iteration also returns names that start with a dot, so a forgotten .extract folder
    // would show up here.
    for (auto &e : fs::directory_iterator(runtime_dir()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{rt.top});

    std::vector<std::string> texts;
    // Starts below zero so that a first progress of 0 passes. Equal neighbours are allowed; only a
    // step backwards fails.
    float last = -1;
    for (const Json &p : rec.events("progress")) {
        texts.push_back(util::str(p, "text"));
        EXPECT_GE(p["progress"].get<float>(), last);
        last = p["progress"].get<float>();
    }
    // Must stop the test when it fails, since front() and the size() - 2 index below need enough
    // entries.
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts.front(), "Скачиваем Java 17…");
    EXPECT_EQ(texts[texts.size() - 2], "Распаковываем Java 17…");
    EXPECT_EQ(texts.back(), "Java 17 готова");

    // Ready: the next launch asks nobody.
    const size_t before = server.requests().size();
    // Not even the version query is repeated: the total request count stays the same, not just the
    // archive's hits.
    auto again = ensure();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *java);
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(JavaRuntime, LeftoversAreClearedAndACompleteArchiveIsReused) {
    const fs::path archive = small_archive({{"bin/java", "#!/bin/sh\n"}});
    offer(archive, "jre.tar.gz");
    // Four kinds of leftovers: a half-unpacked runtime, an extraction folder, another archive's
    // part file, and the right archive already under its final name. The first three must go; the
    // last is used instead of a download and then removed.
    fs::create_directories(runtime_dir() / "jdk-half" / "lib");
    fs::create_directories(runtime_dir() / ".extract" / "jdk-half");
    testkit::write_all(runtime_dir() / "other.tar.gz.part", "half");
    fs::copy_file(archive, runtime_dir() / "jre.tar.gz");
    auto java = ensure();
    ASSERT_TRUE(java) << java.error();
    EXPECT_EQ(*java, runtime_dir() / "jre" / "bin" / "java");
    EXPECT_EQ(server.hits("/dl/jre.tar.gz"), 0u);
    EXPECT_FALSE(fs::exists(runtime_dir() / "jdk-half"));
    EXPECT_FALSE(fs::exists(runtime_dir() / ".extract"));
    EXPECT_FALSE(fs::exists(runtime_dir() / "other.tar.gz.part"));
    EXPECT_FALSE(fs::exists(runtime_dir() / "jre.tar.gz"));

    // The archive's own part file, whole (a download killed before its rename), is taken as it
    // is; half of it is fetched again.
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole);
        // Without this the runtime installed by the previous pass would be found ready, and the
        // part file would never be looked at.
        fs::remove_all(runtime_dir());
        fs::create_directories(runtime_dir());
        const std::string bytes = testkit::read_all(archive);
        testkit::write_all(runtime_dir() / "jre.tar.gz.part",
                           whole ? bytes : bytes.substr(0, bytes.size() / 2));
        // Hits add up over the whole test, so each pass compares against the count taken just
        // before it.
        const size_t fetched = server.hits("/dl/jre.tar.gz");
        auto again = ensure();
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, runtime_dir() / "jre" / "bin" / "java");
        EXPECT_EQ(server.hits("/dl/jre.tar.gz") - fetched, whole ? 0u : 1u);
        EXPECT_FALSE(fs::exists(runtime_dir() / "jre.tar.gz.part"));
    }
}

TEST_F(JavaRuntime, AnArchiveNameNeverLeadsOutOfTheRuntimeFolder) {
    offer(small_archive({{"bin/java", "#!/bin/sh\n"}}), "e.tar.gz");
    // From game/.java/17 this name would resolve to game/e.tar.gz. The install still succeeds, so
    // the folders in the name are dropped rather than the package refused. The package also has no
    // size, which is therefore optional.
    Json package = {{"name", "../../e.tar.gz"},
                    {"link", server.url("/dl/e.tar.gz")},
                    {"checksum", *install::hash_file_sha256(env.root() / "small.tar.gz")}};
    answer(package);
    auto java = ensure();
    ASSERT_TRUE(java) << java.error();
    EXPECT_EQ(*java, runtime_dir() / "jre" / "bin" / "java");
    EXPECT_FALSE(fs::exists(game / "e.tar.gz"));
    EXPECT_FALSE(fs::exists(game / ".java" / "e.tar.gz"));

    // None of these gives a usable file name: "..", a trailing slash, an empty string, a number
    // and null. Link and checksum stay correct, so the refusal can only come from the name.
    for (const Json &name : {Json(".."), Json("a/"), Json(""), Json(7), Json()}) {
        package["name"] = name;
        answer(package);
        fs::remove_all(runtime_dir());
        auto refused = ensure();
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error(), "Adoptium не ответил, какую Java качать");
    }
}

TEST_F(JavaRuntime, ADamagedArchiveIsRemovedAndAnEmptyChecksumFetchesNothing) {
    const fs::path archive = small_archive({{"bin/java", "#!/bin/sh\n"}});
    // Well formed at 64 hex digits, but not the archive's SHA-256, so the mismatch shows only
    // after the download.
    offer(archive, "jre.tar.gz", std::string(64, '0'));
    auto wrong = ensure();
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "Архив Java повреждён, попробуйте ещё раз");
    EXPECT_FALSE(fs::exists(runtime_dir() / "jre.tar.gz"));
    EXPECT_FALSE(fs::exists(runtime_dir() / "jre.tar.gz.part"));
    // Damaged bytes are not a network failure: fetched once, not again on every retry.
    EXPECT_EQ(server.hits("/dl/jre.tar.gz"), 1u);

    // These can't be a SHA-256 at all, so they are refused before any request for the archive,
    // with the same message as a damaged one.
    for (const std::string checksum : {"", "NOT-HEX"}) {
        const size_t fetched = server.hits("/dl/jre.tar.gz");
        offer(archive, "jre.tar.gz", checksum);
        auto empty = ensure();
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error(), "Архив Java повреждён, попробуйте ещё раз");
        EXPECT_EQ(server.hits("/dl/jre.tar.gz"), fetched);
    }
}

TEST_F(JavaRuntime, WithoutBinJavaItFailsAndTheNextAttemptStartsClean) {
    offer(small_archive({{"lib/modules", "x"}}), "jre.tar.gz");
    auto missing = ensure();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Не удалось установить Java");
    // The unpacked tree stays after the failure, so the next attempt really has an old jre folder
    // to clear.
    EXPECT_TRUE(fs::exists(runtime_dir() / "jre" / "lib" / "modules"));

    // Same archive name, new content and checksum. The link "up" climbs from jre through 17, .java
    // and game to the test root, so it points at x outside the runtime; "etc" leaves by an
    // absolute path.
    offer(small_archive({{"bin/java", "#!/bin/sh\n"},
                         {"legal/b/NOTICE", "-> ../a/NOTICE"},
                         {"legal/a/NOTICE", "notice"},
                         {"etc", "-> /etc"},
                         {"up", "-> ../../../../x"}}),
          "jre.tar.gz");
    auto java = ensure();
    ASSERT_TRUE(java) << java.error();
    EXPECT_FALSE(fs::exists(runtime_dir() / "jre" / "lib" / "modules"));
    // Its own relative links stay; links out of the runtime go.
    EXPECT_EQ(fs::read_symlink(runtime_dir() / "jre/legal/b/NOTICE"), "../a/NOTICE");
    // is_symlink() looks at the link itself. exists() follows it and would report false for the
    // dangling "up" even if the link were still there.
    EXPECT_FALSE(fs::is_symlink(runtime_dir() / "jre/etc"));
    EXPECT_FALSE(fs::is_symlink(runtime_dir() / "jre/up"));
}

// The checksum decides: a size the service states wrongly only bounds the body, also for a
// whole archive a killed download left under its working name.
TEST_F(JavaRuntime, AWrongSizeFromTheServiceDoesNotFailARightArchive) {
    const fs::path archive = small_archive({{"bin/java", "#!/bin/sh\n"}});
    const std::string bytes = testkit::read_all(archive);
    server.route("/dl/jre.tar.gz", testkit::Reply::ok(bytes));
    // One size is too small for any gzip file, whose header and trailer alone take 18 bytes; the
    // other is a thousand times too large.
    for (const uint64_t size : {uint64_t{10}, uint64_t{bytes.size() * 1000}}) {
        SCOPED_TRACE(size);
        answer(Json{{"name", "jre.tar.gz"},
                    {"link", server.url("/dl/jre.tar.gz")},
                    {"checksum", *install::hash_file_sha256(archive)},
                    {"size", size}});
        for (const bool leftover : {false, true}) {
            // Each of the four combinations starts without an installed runtime, otherwise only
            // the first would test anything.
            fs::remove_all(runtime_dir());
            if (leftover) {
                fs::create_directories(runtime_dir());
                testkit::write_all(runtime_dir() / "jre.tar.gz.part", bytes);
            }
            const size_t fetched = server.hits("/dl/jre.tar.gz");
            auto java = ensure();
            ASSERT_TRUE(java) << java.error();
            EXPECT_EQ(*java, runtime_dir() / "jre" / "bin" / "java");
            EXPECT_EQ(server.hits("/dl/jre.tar.gz") - fetched, leftover ? 0u : 1u);
        }
    }
}

// Nothing special comes out of a runtime archive (device nodes are made only as root, as in CI);
// its own links inside stay.
TEST_F(JavaRuntime, DevicesFifosAndSetIdBitsNeverLeaveTheArchive) {
    const fs::path body = env.root() / "body";
    testkit::write_all(body, "#!/bin/sh\n");
    const std::string file = " type=file contents=" + body.string();
    // The archive is described as mtree text, so special entries need not exist on disk. Mode
    // 04755 is 0755 plus the set-user-ID bit, and LICENSE is a relative link that must survive.
    std::string mtree = "./jre type=dir mode=0755\n"
                        "./jre/bin type=dir mode=0755\n"
                        "./jre/bin/java" +
                        file + " mode=0755\n" + "./jre/bin/setuid" + file + " mode=04755\n" +
                        "./jre/legal type=dir mode=0755\n"
                        "./jre/legal/NOTICE" +
                        file + " mode=0644\n" +
                        "./jre/legal/LICENSE type=link link=NOTICE\n"
                        "./jre/pipe type=fifo mode=0644\n";
    if (::geteuid() == 0)
        mtree += "./jre/null type=char device=native,1,3 mode=0666\n"
                 "./jre/disk type=block device=native,7,0 mode=0600\n";
    const fs::path tar = env.root() / "special.tar";
    ASSERT_EQ(testkit::make_tar_from_mtree(tar, mtree), "");
    offer(tar, "jre.tar");
    auto java = ensure();
    ASSERT_TRUE(java) << java.error();
    std::vector<std::string> left;
    for (auto it = fs::recursive_directory_iterator(runtime_dir());
         it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        // lstat() reports on a link itself, where stat() would report on its target.
        ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
        const std::string name = it->path().lexically_relative(runtime_dir()).string();
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
            left.push_back(name);
        // A set-id file may be left out or unpacked without the bits; both pass.
        if (st.st_mode & (S_ISUID | S_ISGID))
            left.push_back(name + " (set-id)");
    }
    // Comparing whole lists makes a failure print the offending names.
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_EQ(fs::read_symlink(runtime_dir() / "jre/legal/LICENSE"), "NOTICE");
}

TEST_F(JavaRuntime, ServiceFailuresAreReported) {
    // A successful, valid reply that names no package gives the same message as an unusable name.
    server.route(kQueryPath, testkit::Reply::ok("[]", "application/json"));
    auto none = ensure();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Adoptium не ответил, какую Java качать");
    server.route(kQueryPath, testkit::Reply::with_status(500));
    auto down = ensure();
    ASSERT_FALSE(down);
    // Only some message is required here; its wording is left open.
    EXPECT_FALSE(down.error().empty());
}

} // namespace
