// Content resolution by source: curated lists, Modrinth and CurseForge versions, imported
// archives and custom packs, with the cached archives they leave behind.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "net/download.h"
#include "sources/catalog.h"
#include "sources/resolve.h"
#include "sources_fixture.h"
#include "support/zip_kit.h"

namespace {

using namespace srctest;
using testkit::Reply;
using testkit::ZipMember;

// The trailing slash belongs to the prefix: the tests append "files/..." directly, and SetUp maps
// this exact string to the fake's "/cdn/", which ends the same way.
const std::string kCdn = "https://edge.forgecdn.net/";

// Shared base of the Modrinth and CurseForge fixtures below, whose SetUp calls this one first.
// GoogleTest builds a fresh object for each test, so the routes, messages and archive counter
// start empty every time.
class Resolve : public SourcesTest {
  protected:
    void SetUp() override {
        SourcesTest::SetUp();
        // CurseForge and its file CDN on plain fakes, so POSTs and bodies can be checked.
        testkit::write_endpoints(env.root(), {{"https://api.modrinth.com/v2", modrinth.url("/v2")},
                                              {"https://api.curseforge.com/v1", cf.url("/v1")},
                                              {kCdn, cf.url("/cdn/")}});
        // The addresses were written to the test's root just above, so the reload has to follow
        // the write; before it, requests would still go by the table loaded earlier.
        net::reload_endpoints_for_tests();
        game = env.root() / "game";
        // The resolver gets the game folder from the settings, so this value and cache() must name
        // the same place for the checks on cached files to mean anything.
        store::set_settings(Json{{"gameDir", game.string()}});
    }
    // Builds an archive on disk and returns its bytes, ready to serve or to write elsewhere. The
    // counter gives each archive its own name (z0.zip, z1.zip), so a test can build several. The
    // check is EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string zip_bytes(const std::vector<ZipMember> &members) {
        fs::path p = env.root() / "built" / ("z" + std::to_string(built++) + ".zip");
        EXPECT_EQ(testkit::make_zip(p, members), "");
        return testkit::read_all(p);
    }
    fs::path cache() const { return game / ".cache"; }
    // Hashes through a scratch file, because the hash function takes a path. The file is
    // overwritten on each call, so the result belongs to the latest bytes.
    util::Result<std::string> sha1_of(const std::string &bytes) {
        fs::path p = env.root() / "hash-me";
        testkit::write_all(p, bytes);
        return net::sha1_file(p);
    }
    // Progress messages add up in said over repeated calls. A test that compares the whole list
    // must do so after its first resolution or clear the list before the one it checks.
    util::Result<sources::ContentManifest> resolve(const Json &pack, const std::string &label) {
        return sources::resolve_content(pack, label,
                                        [this](const std::string &t) { said.push_back(t); });
    }

    testkit::FakeServer cf;
    fs::path game;
    std::vector<std::string> said;
    int built = 0;
};

// Every path is followed by ";", the last one too, and an empty manifest gives an empty string.
// The order is kept, so comparing this string also checks the order of the files.
std::string paths(const sources::ContentManifest &m) {
    std::string out;
    for (const auto &f : m.files)
        out += f.path + ";";
    return out;
}

TEST_F(Resolve, CuratedVersionWithProfilesFallbacksAndOverrides) {
    cf.route("/over.zip", Reply::ok(zip_bytes({{"config/x.toml", "x"}})));
    const std::string overrides = cf.url("/over.zip");
    // The versions carry values of the wrong type on purpose. In "1.0" the number 5 as minecraft
    // and the text as loader give way to the pack's own values, while its java 17 wins over the
    // pack's 21. In "2.0" the text in files counts as an empty list.
    Json pack = {
        {"id", "zelto-1"},
        {"minecraft", "1.20.1"},
        {"loader", {{"type", "forge"}, {"version", "47.2.0"}}},
        {"java", 21},
        {"versions",
         Json::array(
             {{{"version", "2.0"}, {"files", "not an array"}, {"loader", {{"type", ""}}}},
              {{"version", "1.0"},
               {"minecraft", 5},
               {"loader", "not an object"},
               {"java", 17},
               {"overrides", overrides},
               {"profiles", {{"low", {{"off", {"OptiFine"}}}}, {"none", {{"off", Json::array()}}}}},
               {"files",
                Json::array(
                    {{{"path", "mods/optifine_1.20.jar"},
                      {"url", "https://zelto.su/o.jar"},
                      {"sha1", "ABC"},
                      {"size", 10}},
                     {{"path", "mods/OptiFine-HD.jar"}, {"optional", "visual"}},
                     {{"path", "mods/better-optifine.jar"}, {"url", 5}, {"size", -1}}})}}})}};
    // The chosen profile is stored under the pack's id. "low" turns off "OptiFine", which matches
    // the start of the file name without regard to case: optifine_1.20.jar and OptiFine-HD.jar are
    // switched off, better-optifine.jar is not, as the word stands later in its name.
    put_store("optional", Json{{"zelto-1", {{"__profile", "low"}}}});

    auto m = resolve(pack, "1.0");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->minecraft, "1.20.1");
    EXPECT_EQ(m->loaderType, "forge");
    EXPECT_EQ(m->loaderVersion, "47.2.0");
    EXPECT_EQ(m->java, 17u);
    EXPECT_EQ(m->version, "1.0");
    // Files from the override archive come after the listed ones, which is why config/x.toml is
    // f[3] below.
    EXPECT_EQ(
        paths(*m),
        "mods/optifine_1.20.jar;mods/OptiFine-HD.jar;mods/better-optifine.jar;config/x.toml;");
    const auto &f = m->files;
    EXPECT_EQ(f[0].url, "https://zelto.su/o.jar");
    // The list gives "ABC"; hashes are brought to lower case so that they compare equal to
    // computed ones.
    EXPECT_EQ(f[0].sha1, "abc");
    EXPECT_EQ(f[0].size, 10u);
    EXPECT_TRUE(f[0].inAnyProfile && f[0].offByProfile);
    EXPECT_EQ(f[1].group, "visual");
    EXPECT_FALSE(f[1].url);
    EXPECT_TRUE(f[1].inAnyProfile && f[1].offByProfile);
    // A url that is not a string leaves the field unset, and the size of -1 becomes 0 instead of
    // wrapping round to a huge unsigned number.
    EXPECT_FALSE(f[2].url);
    EXPECT_EQ(f[2].size, 0u);
    EXPECT_FALSE(f[2].inAnyProfile || f[2].offByProfile);
    EXPECT_TRUE(f[3].fromOverrides);

    // A profile the version does not define switches nothing off.
    put_store("optional", Json{{"zelto-1", {{"__profile", "ultra"}}}});
    auto other = resolve(pack, "1.0");
    ASSERT_TRUE(other);
    // Belonging to a profile depends on the version's definitions, not on the player's choice, so
    // this flag stays set while the file is no longer off.
    EXPECT_TRUE(other->files[0].inAnyProfile);
    EXPECT_FALSE(other->files[0].offByProfile);

    auto bare = resolve(pack, "2.0");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->files.empty());
    // "2.0" does have a loader object, so its empty type is taken as it stands; the pack's "forge"
    // replaces a loader that is not an object, as in "1.0".
    EXPECT_EQ(bare->loaderType, "");
    EXPECT_EQ(bare->java, 21u);

    auto missing = resolve(pack, "3.0");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Нет такой версии сборки");
    pack.erase("minecraft");
    // "2.0" has no Minecraft version of its own, so with the pack's one erased there is nothing
    // left to fall back on.
    auto no_mc = resolve(pack, "2.0");
    ASSERT_FALSE(no_mc);
    EXPECT_EQ(no_mc.error(), "У сборки не указана версия Minecraft");
    pack["minecraft"] = "1.20.1";
    // One path that climbs out of the game folder fails the whole resolution; the entry is not
    // just skipped. The pack's Minecraft version is put back first, so that the earlier error
    // cannot be the cause.
    pack["versions"][0]["files"] = Json::array({{{"path", "../../escape.jar"}}});
    EXPECT_FALSE(resolve(pack, "2.0"));
}

// The curated list names a download or a local archive (trusted like the mods it names); what
// is neither is refused, and a downloaded zip that does not unpack is fetched anew next time.
TEST_F(Resolve, CuratedOverridesAreADownloadOrALocalArchive) {
    const fs::path local = env.root() / "configs.zip";
    testkit::write_all(local, zip_bytes({{"config/local.txt", "l"}}));
    const fs::path fifo = env.root() / "fifo.zip";
    // A FIFO exists under its path but is no regular file. Opening one for reading normally waits
    // for a writer, so a resolver that tried to read it could hang here instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directories(env.root() / "folder.zip");
    struct Case {
        std::string source;
        const char *files; // nullptr: refused
    } cases[] = {
        {local.string(), "config/local.txt;"},
        {"file://" + local.string(), nullptr},
        {"configs.zip", nullptr}, // no such file here
        {(env.root() / "missing.zip").string(), nullptr},
        {fifo.string(), nullptr},
        {(env.root() / "folder.zip").string(), nullptr},
        {"http-configs.zip", nullptr}, // read as an address, and not one
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        // Each case gets its own id: zelto-3, zelto-3x, zelto-3xx and so on. Unpacked overrides
        // are cached by id and version, so with a shared id the first case's folder could answer
        // for the ones that must be refused.
        const std::string id = "zelto-3" + std::string(n++, 'x');
        Json pack = {{"id", id},
                     {"minecraft", "1.20.1"},
                     {"versions", Json::array({{{"version", "1"}, {"overrides", c.source}}})}};
        auto m = resolve(pack, "1");
        if (c.files) {
            ASSERT_TRUE(m) << m.error();
            EXPECT_EQ(paths(*m), c.files);
            continue;
        }
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), "Недопустимый адрес конфигов сборки: " + c.source);
        // Unpacked overrides live in a folder named id, dash, version. A refusal must not leave
        // one, since a later resolution would take it for finished work.
        EXPECT_FALSE(fs::exists(cache() / "overrides" / (id + "-1")));
    }

    Json pack = {
        {"id", "zelto-4"},
        {"minecraft", "1.20.1"},
        {"versions", Json::array({{{"version", "1"}, {"overrides", cf.url("/bad.zip")}}})}};
    // The replies are given in turn: the first download is not an archive, the second is. The
    // resolution itself must therefore ask again, which the two hits at the end confirm.
    cf.route("/bad.zip", {Reply::ok("not a zip"), Reply::ok(zip_bytes({{"config/b.txt", "b"}}))});
    ASSERT_FALSE(resolve(pack, "1"));
    // The downloaded file is removed when it does not unpack; had it stayed, the next resolution
    // would meet the same bad bytes without a download.
    EXPECT_FALSE(fs::exists(cache() / "overrides" / "zelto-4-1.zip"));
    auto again = resolve(pack, "1");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(paths(*again), "config/b.txt;");
    EXPECT_EQ(cf.hits("/bad.zip"), 2u);
}

TEST_F(Resolve, CuratedOverrideArchiveIsDownloadedOnce) {
    Json pack = {{"id", "zelto-2"},
                 {"minecraft", "1.20.1"},
                 {"versions", Json::array({{{"version", "1"}, {"overrides", cf.url("/o.zip")}}})}};
    // A failed download must leave no archive behind, or the next resolution would read an error
    // as a cached success.
    cf.route("/o.zip", Reply::with_status(404));
    auto failed = resolve(pack, "1");
    ASSERT_FALSE(failed);
    EXPECT_FALSE(fs::exists(cache() / "overrides" / "zelto-2-1.zip"));
    cf.route("/o.zip", Reply::ok(zip_bytes({{"config/a.txt", "a"}})));
    said.clear();
    auto m = resolve(pack, "1");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(paths(*m), "config/a.txt;");
    EXPECT_EQ(said, (std::vector<std::string>{"Скачиваем конфиги сборки…"}));
    // Hits add up over the test and may include the failed attempts, so the repeat is compared
    // with the count taken here and not with 1.
    const size_t hits = cf.hits("/o.zip");
    ASSERT_TRUE(resolve(pack, "1"));
    EXPECT_EQ(cf.hits("/o.zip"), hits);
}

// Root passes every permission check. While this lives, the calling thread meets the checks
// a player's account meets: the owner's bits hold for root's own files too, and the mode of
// another owner's file cannot be changed.
class PlayerPermissions {
  public:
    PlayerPermissions() {
        // The raw system calls fill and read two data structs, because version 3 of the header
        // splits the 64 capability bits over two 32-bit words. If the read fails, active_ stays
        // false and nothing is changed.
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // The three capabilities have numbers below 32, so their bits are in the first word. Only
        // the effective set is lowered: the permitted set keeps them, and without that the
        // destructor could not raise them again.
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[0].effective &= ~(1u << cap);
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    // Restores the saved sets only if they were really lowered. As a local in a test body this
    // runs before the fixture is torn down, so root can again enter and remove the locked folders.
    ~PlayerPermissions() {
        if (active_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    // A copy would hold the same saved sets and restore them when it died, ending the reduced
    // state while the first object still lives.
    PlayerPermissions(const PlayerPermissions &) = delete;
    PlayerPermissions &operator=(const PlayerPermissions &) = delete;

  private:
    // A pid of 0 means the calling thread, so other threads keep their capabilities.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

// An archive may restore a folder of mode 000: extracted folders are opened up before they are
// scanned, and a folder that still cannot be read fails the resolution with the system's text
// instead of a short "successful" file list that the cache would keep answering.
TEST_F(Resolve, AnOverrideFolderThatCannotBeReadFailsTheResolution) {
    const fs::path inside = env.root() / "inside.txt";
    testkit::write_all(inside, "i");
    const fs::path tar = env.root() / "locked.tar";
    // The mtree text sets mode 0000 on the folder and on the file inside it, so no real locked
    // folder has to be made first. The contents of both files come from inside.txt.
    ASSERT_EQ(testkit::make_tar_from_mtree(tar, "./config type=dir mode=0000\n"
                                                "./config/inside.txt type=file mode=0000 "
                                                "contents=" +
                                                    inside.string() +
                                                    "\n"
                                                    "./top.txt type=file "
                                                    "contents=" +
                                                    inside.string() + "\n"),
              "");
    // Both packs use the same tar and differ in their id, and so in their cache folder: zelto-5
    // has to unpack the archive, while zelto-6 finds a folder already prepared.
    auto pack = [&](const std::string &id) {
        return Json{{"id", id},
                    {"minecraft", "1.20.1"},
                    {"versions", Json::array({{{"version", "1"}, {"overrides", tar.string()}}})}};
    };
    // Must come before the first resolution. With root's usual rights the mode 000 folder would be
    // readable anyway, and the test would pass without the folder being opened up.
    PlayerPermissions as_a_player;
    auto opened = resolve(pack("zelto-5"), "1");
    ASSERT_TRUE(opened) << opened.error();
    // The file of mode 0000 is listed as well: a listing needs access to the folder, not to the
    // file's contents.
    EXPECT_EQ(paths(*opened), "config/inside.txt;top.txt;");

    // A folder cached before, of another owner: its mode cannot be changed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "another owner's folder needs root to be made";
    const fs::path cached = cache() / "overrides" / "zelto-6-1";
    testkit::write_all(cached / "config" / "inside.txt", "i");
    testkit::write_all(cached / "top.txt", "t");
    // The order matters: the files are written while the folder is open, then it is locked, then
    // given away. After the chown this thread, which lacks CAP_FOWNER, could no longer change the
    // mode. The chown itself works because CAP_CHOWN was not dropped.
    ASSERT_EQ(::chmod((cached / "config").c_str(), 0), 0);
    ASSERT_EQ(::chown((cached / "config").c_str(), 4321, 4321), 0);
    auto closed = resolve(pack("zelto-6"), "1");
    ASSERT_FALSE(closed);
    // "Operation not permitted" is the text for a refused mode change; a refused scan would say
    // "Permission denied". The search is for a part of the text, as the error also holds the path
    // before "config".
    EXPECT_NE(closed.error().find("config: Operation not permitted"), std::string::npos)
        << closed.error();
}

// A custom pack has no versions list, so any label is accepted and the version is reported as
// "custom". An empty loader type becomes "vanilla" here, unlike in a curated pack, where it stays
// empty.
TEST_F(Resolve, CustomPack) {
    Json pack = {{"id", "my-1"},
                 {"source", "custom"},
                 {"minecraft", "1.20.1"},
                 {"loader", {{"type", ""}, {"version", "x"}}}};
    auto m = resolve(pack, "whatever");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->version, "custom");
    EXPECT_EQ(m->minecraft, "1.20.1");
    EXPECT_EQ(m->loaderType, "vanilla");
    EXPECT_EQ(m->loaderVersion, "x");
    EXPECT_TRUE(m->files.empty());
    EXPECT_FALSE(m->java);
}

// Serves one Modrinth version whose archive holds a real index and one override file. The version
// description is a member, so a test can change it and route it again.
class ModrinthResolve : public Resolve {
  protected:
    void SetUp() override {
        Resolve::SetUp();
        archive = zip_bytes({{"modrinth.index.json",
                              testkit::read_all(testkit::fixture("modrinth.index_128mbpack.json"))},
                             {"overrides/options.txt", "o"}});
        // The real version description, its files pointed at the fake.
        const Json real = fixture_json("modrinth_api_v2_project_dependencies_with_versions.json");
        version = real["versions"][0];
        version["files"][0]["url"] = modrinth.url("/cdn/pack.mrpack");
        // The hash and size must describe the archive built above. Left as the real ones, they
        // would not fit the served bytes and the download would be rejected.
        version["files"][0]["hashes"]["sha1"] = *sha1_of(archive);
        version["files"][0]["size"] = archive.size();
        modrinth.route("/cdn/pack.mrpack", Reply::ok(archive));
        modrinth.route("/v2/version/vgceLbdH", json_reply(version));
    }
    // The pack names neither Minecraft nor a loader: for this source both come from the index
    // inside the archive.
    Json pack() const {
        return Json{
            {"id", "mr-AANobbMI"},
            {"source", "modrinth"},
            {"versions", Json::array({{{"version", "mc1.20-0.4.10"}, {"versionId", "vgceLbdH"}}})}};
    }
    std::string archive;
    Json version;
};

TEST_F(ModrinthResolve, DownloadsOnceAndReadsTheArchive) {
    auto m = resolve(pack(), "mc1.20-0.4.10");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->minecraft, "1.20.2");
    EXPECT_EQ(m->loaderType, "fabric");
    EXPECT_EQ(m->files.size(), 9u);
    EXPECT_EQ(m->files.back().path, "options.txt");
    EXPECT_EQ(said, (std::vector<std::string>{"Скачиваем архив сборки…"}));
    EXPECT_EQ(testkit::read_all(cache() / "mr" / "vgceLbdH.mrpack"), archive);

    auto again = resolve(pack(), "mc1.20-0.4.10");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(paths(*again), paths(*m));
    // The version description is requested on each resolution, while the archive is kept under its
    // version id and downloaded once.
    EXPECT_EQ(modrinth.hits("/v2/version/vgceLbdH"), 2u);
    EXPECT_EQ(modrinth.hits("/cdn/pack.mrpack"), 1u);
}

TEST_F(ModrinthResolve, FileChoiceHashAndBrokenCache) {
    // No primary file: the first one. Its wrong SHA-1 is an error and nothing is cached.
    version["files"][0]["primary"] = false;
    version["files"][0]["hashes"]["sha1"] = std::string(40, '0');
    modrinth.route("/v2/version/vgceLbdH", json_reply(version));
    auto wrong = resolve(pack(), "mc1.20-0.4.10");
    ASSERT_FALSE(wrong);
    EXPECT_FALSE(fs::exists(cache() / "mr" / "vgceLbdH.mrpack"));
    const size_t tries = modrinth.hits("/cdn/pack.mrpack"); // the download's own retries
    EXPECT_GE(tries, 1u);

    // A broken cached download is dropped, so the next try downloads it again.
    version["files"][0]["hashes"].erase("sha1");
    modrinth.route("/v2/version/vgceLbdH", json_reply(version));
    testkit::write_all(cache() / "mr" / "vgceLbdH.mrpack", "not a zip");
    auto broken = resolve(pack(), "mc1.20-0.4.10");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "В архиве нет modrinth.index.json");
    EXPECT_FALSE(fs::exists(cache() / "mr" / "vgceLbdH.mrpack"));
    auto fixed = resolve(pack(), "mc1.20-0.4.10");
    ASSERT_TRUE(fixed) << fixed.error();
    // The resolution that met the broken cache did not download anything; it used the file, failed
    // and dropped it. The single extra hit belongs to the one after it.
    EXPECT_EQ(modrinth.hits("/cdn/pack.mrpack"), tries + 1);

    version["files"] = Json::array();
    modrinth.route("/v2/version/vgceLbdH", json_reply(version));
    std::error_code ec;
    // The successful resolution above has cached the archive again. It is removed so that it
    // cannot stand in for the file the version no longer lists.
    fs::remove_all(cache(), ec);
    auto none = resolve(pack(), "mc1.20-0.4.10");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "У версии нет файла");
}

TEST_F(ModrinthResolve, UnsafeVersionIdsNameNoFile) {
    Json p = pack();
    // The id becomes part of a cache file name and of the request address, so a parent path, an
    // empty id, a slash and a space are each refused before either is built, as the checks after
    // the loop show.
    for (const char *id : {"../../x", "", "a/b", "x y"}) {
        SCOPED_TRACE(id);
        p["versions"][0]["versionId"] = id;
        auto r = resolve(p, "mc1.20-0.4.10");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Неверный идентификатор версии сборки");
    }
    EXPECT_TRUE(modrinth.requests().empty());
    EXPECT_FALSE(fs::exists(cache() / "mr"));
}

// Unlike a cached download, an imported copy cannot be fetched again, so it must survive a failed
// read. Replacing it with a good archive at the same path is enough, which also shows that the
// failure is not remembered.
TEST_F(Resolve, ImportedArchiveIsReadAndNeverDeleted) {
    const fs::path copy = cache() / "files" / "file-1.mrpack";
    testkit::write_all(copy, "damaged");
    Json pack = {{"id", "file-1"},
                 {"source", "file"},
                 {"format", "mrpack"},
                 {"file", copy.string()},
                 {"versions", Json::array({{{"version", "1"}}})}};
    auto broken = resolve(pack, "1");
    ASSERT_FALSE(broken);
    EXPECT_EQ(testkit::read_all(copy), "damaged");
    testkit::write_all(copy, zip_bytes({{"modrinth.index.json", R"({"dependencies":
                                          {"minecraft": "1.21", "neoforge": "21.1.1"}})"}}));
    auto m = resolve(pack, "1");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->loaderType, "neoforge");
    EXPECT_EQ(m->minecraft, "1.21");
}

TEST(CurseforgeUrl, DownloadAddressRule) {
    testkit::TempEnv env;
    // This test does not use the fixture, so it loads the endpoints of its own empty environment.
    // A mapping left by another test would turn the CDN prefix into a fake's address.
    net::reload_endpoints_for_tests();
    // A non-empty downloadUrl is used as it is. Otherwise the address is built from the id divided
    // by 1000 and the remainder, without padding: 1005 gives 1/5 and 2001050 gives 2001/50. An id
    // given as text counts as 0. The file name is percent-encoded byte by byte in UTF-8, and a
    // missing name leaves the address ending in a slash.
    struct Case {
        const char *file;
        std::string url;
    } cases[] = {
        {R"({"downloadUrl": "https://x/y.jar", "id": 5})", "https://x/y.jar"},
        {R"({"downloadUrl": "", "id": 1005, "fileName": "a b+c.zip"})",
         kCdn + "files/1/5/a%20b%2Bc.zip"},
        {R"({"downloadUrl": null, "id": 0, "fileName": "x.jar"})", kCdn + "files/0/0/x.jar"},
        {R"({"id": "12345", "fileName": "x.jar"})", kCdn + "files/0/0/x.jar"},
        {R"({"id": 3409354, "fileName": "Жук.jar"})",
         kCdn + "files/3409/354/%D0%96%D1%83%D0%BA.jar"},
        {R"({"id": 2001050})", kCdn + "files/2001/50/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(sources::build_curseforge_download_url(Json::parse(c.file)), c.url);
    }
}

} // namespace

namespace {

// A file object of the /mods/files answer, in the shape the real catalogue gives.
Json cf_file(int64_t id, int64_t mod, const std::string &name, Json hashes, Json url,
             int64_t length) {
    // The url is passed as Json so that a test can give text, an empty string or null, the forms
    // in which the catalogue may or may not offer a direct download.
    Json f = {{"id", id},
              {"gameId", 432},
              {"modId", mod},
              {"isAvailable", true},
              {"displayName", name},
              {"fileName", name},
              {"releaseType", 1},
              {"fileStatus", 4},
              {"hashes", std::move(hashes)},
              {"fileDate", "2021-06-20T10:00:00.000Z"},
              {"fileLength", length}};
    f["downloadUrl"] = std::move(url);
    return f;
}

// The class id decides the target folder: the tests expect 6 under mods, 6552 under shaderpacks
// and 12 under resourcepacks.
Json cf_mod(int64_t id, int64_t class_id) {
    return Json{{"id", id},
                {"gameId", 432},
                {"name", "Mod " + std::to_string(id)},
                {"slug", "mod-" + std::to_string(id)},
                {"classId", class_id},
                {"primaryCategoryId", 423}};
}

class CurseforgeResolve : public Resolve {
  protected:
    void SetUp() override {
        Resolve::SetUp();
        manifest = fixture_json("curseforge_manifest_islanded_1.16.5.json");
        // One entry is made optional and the next loses its flag. The first must be left out of
        // the lookups, the second kept, since a missing flag counts as required.
        manifest["files"][1]["required"] = false;
        manifest["files"][2].erase("required");
        archive = zip_bytes({{"manifest.json", manifest.dump()},
                             {"overrides/config/a.cfg", "cfg"},
                             {"overrides/mods/local.jar", "jar"}});
        // The entry with algo 1 is the SHA-1, as in the pack's own file below. This file has a
        // hash of another kind alone, so its sha1 must come out empty.
        const Json hashes_b =
            Json::array({{{"value", "c5b26ce87cbcb04c0eae7e5d6e153e92"}, {"algo", 2}}});
        cf.route(
            "/v1/mods/files",
            json_reply(Json{
                {"data",
                 Json::array(
                     {cf_file(3409354, 240630, "a.jar",
                              Json::array({{{"value", "ABCDEF01"}, {"algo", 1}}}), "", 100),
                      cf_file(3393653, 281849, "shader pack+1.zip", hashes_b, nullptr, 200),
                      cf_file(1005, 407174, "res.zip", Json::array(), "https://x.test/res.zip", -5),
                      cf_file(7, 55555, "lost.jar", Json::array(), "https://x.test/lost.jar",
                              1)})}}));
        // Mod 55555 is left out on purpose, although lost.jar belongs to it: a file whose mod is
        // unknown goes to the mods folder.
        cf.route("/v1/mods",
                 json_reply(Json{{"data", Json::array({cf_mod(240630, 6), cf_mod(281849, 6552),
                                                       cf_mod(407174, 12)})}}));
        Json file = fixture_json("curseforge_api_v1_mod_files.json")["data"][0];
        file["id"] = 5678;
        file["downloadUrl"] = cf.url("/cdn/pack.zip");
        file["hashes"] = Json::array({{{"value", *sha1_of(archive)}, {"algo", 1}}});
        file["fileLength"] = archive.size();
        cf.route("/v1/mods/1234/files/5678", json_reply(Json{{"data", file}}));
        cf.route("/cdn/pack.zip", Reply::ok(archive));
    }
    static Json pack() {
        return Json{{"id", "cf-1234"},
                    {"source", "curseforge"},
                    {"curseforgeId", 1234},
                    {"versions", Json::array({{{"version", "0.0.4"}, {"fileId", 5678}}})}};
    }
    Json manifest;
    std::string archive;
};

TEST_F(CurseforgeResolve, RealManifestWithTheTwoLookups) {
    set_key(kCfKey);
    auto m = resolve(pack(), "0.0.4");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->minecraft, "1.16.5");
    EXPECT_EQ(m->loaderType, "forge");
    EXPECT_EQ(m->loaderVersion, "36.2.0");
    // The first four files follow the order of the lookup answer, and the two from the archive's
    // overrides folder come last, with that folder's name removed.
    EXPECT_EQ(paths(*m), "mods/a.jar;shaderpacks/shader pack+1.zip;resourcepacks/res.zip;"
                         "mods/lost.jar;config/a.cfg;mods/local.jar;");
    const auto &f = m->files;
    EXPECT_EQ(f[0].sha1, "abcdef01");
    EXPECT_EQ(f[0].url, kCdn + "files/3409/354/a.jar");
    EXPECT_EQ(f[0].size, 100u);
    EXPECT_EQ(f[1].sha1, "");
    // The address has the name encoded, while the path above keeps the space and the plus sign as
    // they are.
    EXPECT_EQ(f[1].url, kCdn + "files/3393/653/shader%20pack%2B1.zip");
    EXPECT_EQ(f[2].url, "https://x.test/res.zip");
    EXPECT_EQ(f[2].size, 0u);
    EXPECT_TRUE(f[4].fromOverrides && f[5].fromOverrides);
    EXPECT_EQ(said, (std::vector<std::string>{"Скачиваем архив сборки…",
                                              "Получаем список модов CurseForge…"}));

    // The kept files, in the manifest's order, with the key on every request.
    Json file_ids = Json::array(), mod_ids = Json::array();
    // The expected ids are worked out from the edited manifest, with the same default for a
    // missing flag that the resolver must apply.
    for (const Json &f : manifest["files"]) {
        if (f.value("required", true) == false)
            continue;
        file_ids.push_back(f["fileID"]);
        mod_ids.push_back(f["projectID"]);
    }
    // Ours and the one the real pack itself marks optional.
    EXPECT_EQ(file_ids.size(), manifest["files"].size() - 2);
    auto posts = cf.requests("/v1/mods/files");
    // One request carries all the ids; a request per file would show up here as a higher count.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(Json::parse(posts[0].body), (Json{{"fileIds", file_ids}}));
    EXPECT_EQ(posts[0].header("x-api-key"), kCfKey);
    auto mods = cf.requests("/v1/mods");
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(Json::parse(mods[0].body), (Json{{"modIds", mod_ids}}));

    auto again = resolve(pack(), "0.0.4");
    ASSERT_TRUE(again);
    EXPECT_EQ(cf.hits("/cdn/pack.zip"), 1u);
    EXPECT_EQ(cf.hits("/v1/mods/1234/files/5678"), 2u);
}

TEST_F(CurseforgeResolve, LookupFailuresKeepTheArchiveBrokenArchivesGo) {
    // No key: nothing is sent at all.
    auto keyless = resolve(pack(), "0.0.4");
    ASSERT_FALSE(keyless);
    EXPECT_EQ(keyless.error(), sources::kCurseforgeKeyText);
    EXPECT_TRUE(cf.requests().empty());

    set_key(kCfKey);
    cf.route("/v1/mods/files", Reply::with_status(500, "{}"));
    EXPECT_FALSE(resolve(pack(), "0.0.4"));
    // A failed lookup says nothing about the archive, so the cached copy stays and the next try
    // can skip the download.
    EXPECT_EQ(testkit::read_all(cache() / "cf" / "5678.zip"), archive);

    testkit::write_all(cache() / "cf" / "5678.zip", "garbage");
    auto broken = resolve(pack(), "0.0.4");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "В архиве нет manifest.json");
    // Garbage in the cache is the archive's own fault, so here the file goes. The cached name is
    // the file id.
    EXPECT_FALSE(fs::exists(cache() / "cf" / "5678.zip"));

    // The catalogue's hash catches a damaged download before it is cached.
    cf.route("/cdn/pack.zip", Reply::ok("damaged"));
    EXPECT_FALSE(resolve(pack(), "0.0.4"));
    EXPECT_FALSE(fs::exists(cache() / "cf" / "5678.zip"));

    Json bad = pack();
    // The file id is part of the cache file name and must not be able to lead out of the folder.
    bad["versions"][0]["fileId"] = "../5678";
    auto unsafe = resolve(bad, "0.0.4");
    ASSERT_FALSE(unsafe);
    EXPECT_EQ(unsafe.error(), "Неверный идентификатор версии сборки");
}

TEST_F(CurseforgeResolve, OverrideFolderNamesAndPacksWithoutFiles) {
    // Every file optional-off: no lookups, so no key is needed.
    struct Case {
        Json overrides;
        const char *paths;
    } cases[] = {
        {"data", "from-data.txt;"},          {"/home", "from-overrides.txt;"},
        {"../..", "from-overrides.txt;"},    {"data\\..\\..", "from-overrides.txt;"},
        {"C:\\data", "from-overrides.txt;"}, {nullptr, "from-overrides.txt;"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.overrides.dump());
        Json doc = {
            {"minecraft", {{"version", "1.16.5"}, {"modLoaders", Json::array()}}},
            {"files", Json::array({{{"projectID", 1}, {"fileID", 2}, {"required", false}}})}};
        // A null case leaves the key out of the manifest altogether instead of writing a null into
        // it.
        if (!c.overrides.is_null())
            doc["overrides"] = c.overrides;
        const fs::path copy = cache() / "files" / ("file-" + std::to_string(n) + ".zip");
        testkit::write_all(copy, zip_bytes({{"manifest.json", doc.dump()},
                                            {"data/from-data.txt", "d"},
                                            {"overrides/from-overrides.txt", "o"}}));
        // The number is raised here, after the archive's name was made from it, so the id and the
        // file of one case share a number.
        Json pack = {{"id", "file-" + std::to_string(n++)},
                     {"source", "file"},
                     {"format", "curseforge"},
                     {"file", copy.string()}};
        auto m = resolve(pack, "1");
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(paths(*m), c.paths);
        // An empty list of mod loaders means a pack without one, reported as "vanilla".
        EXPECT_EQ(m->loaderType, "vanilla");
    }
    EXPECT_TRUE(cf.requests().empty());
}

} // namespace
