// Pack archives read into content manifests, override folders, and archives built to attack the
// folders around them.
#include <functional>
#include <set>
#include <thread>

#include "game/paths.h"
#include "net/download.h"
#include "packs/overrides.h"
#include "packs/tool.h"
#include "sources/archives.h"
#include "sources/catalog.h"
#include "sources_fixture.h"
#include "support/zip_kit.h"

namespace {

using namespace srctest;
using testkit::ZipMember;

// Places the game folder inside the temporary root, so the cache that parse_mrpack extracts into
// is at game/.cache/overrides and a test can inspect or compare the whole tree around it. Archives
// are built next to the game folder, not in it.
class Archives : public SourcesTest {
  protected:
    void SetUp() override {
        SourcesTest::SetUp();
        game = env.root() / "game";
        store::set_settings(Json{{"gameDir", game.string()}});
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A pack that
    // could not be built is therefore reported here, and the test goes on with its path.
    fs::path zip(const std::string &name, const std::vector<ZipMember> &members) {
        fs::path p = env.root() / "archives" / name;
        std::string made = testkit::make_zip(p, members);
        EXPECT_EQ(made, "");
        return p;
    }
    fs::path overrides() const { return game / ".cache" / "overrides"; }
    fs::path game;
};

// Keeps the order of the manifest, which the tests compare along with the paths.
std::vector<std::string> paths_of(const sources::ContentManifest &m) {
    std::vector<std::string> out;
    for (const auto &f : m.files)
        out.push_back(f.path);
    return out;
}

// Takes a real index, adds two entries to it and lays override files over the result. The manifest
// must hold the index files in their order, with an override of the same path in the original's
// place, followed by the override files that are new.
TEST_F(Archives, MrpackIndexThenOverridesReplacingInPlace) {
    Json index = fixture_json("modrinth.index_128mbpack.json");
    // The same path as the second index file, so the override takes its place.
    const std::string replaced = index["files"][1]["path"];
    // Not supported on the client, so this entry must be absent from the manifest.
    index["files"].push_back({{"path", "mods/server-only.jar"},
                              {"env", {{"client", "unsupported"}, {"server", "required"}}},
                              {"hashes", {{"sha1", "AB"}}},
                              {"downloads", Json::array()}});
    // Optional on the client still means included. The entry also has untidy values to be
    // normalised: the upper-case hash becomes "abcdef" and the size -3 becomes 0, not a huge
    // unsigned number.
    index["files"].push_back({{"path", "mods/optional.jar"},
                              {"env", {{"client", "optional"}}},
                              {"hashes", {{"sha1", "ABCDEF"}}},
                              {"fileSize", -3}});
    // config/a.txt is in both override folders, and the copy in client-overrides must win. The
    // manifest then lists that path once.
    fs::path pack = zip("a.mrpack", {{"modrinth.index.json", index.dump()},
                                     {"overrides/" + replaced, "override jar"},
                                     {"overrides/config/a.txt", "from overrides"},
                                     {"client-overrides/config/a.txt", "from client-overrides"},
                                     {"client-overrides/options.txt", "client"}});
    std::vector<std::string> said;
    auto m = sources::parse_mrpack("mr-pack", "1.0 beta", pack,
                                   [&](const std::string &t) { said.push_back(t); });
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->minecraft, "1.20.2");
    EXPECT_EQ(m->loaderType, "fabric");
    EXPECT_EQ(m->loaderVersion, "0.14.24");
    EXPECT_EQ(m->version, "1.0 beta");
    EXPECT_FALSE(m->java);

    std::vector<std::string> expected;
    // The fixture is read again because the index above now has the two added entries, and the
    // server-only one must not be expected.
    const Json real = fixture_json("modrinth.index_128mbpack.json");
    for (const Json &f : real["files"])
        expected.push_back(f["path"]);
    expected.push_back("mods/optional.jar");
    expected.push_back("config/a.txt");
    expected.push_back("options.txt");
    EXPECT_EQ(paths_of(*m), expected);

    const auto &first = m->files[0];
    EXPECT_EQ(first.url, index["files"][0]["downloads"][0].get<std::string>());
    EXPECT_EQ(first.sha1, "cb77c14bfc458066eda3c7962c3286e0f973725e");
    EXPECT_EQ(first.size, 719016u);
    EXPECT_FALSE(first.fromOverrides);
    // The override replaces the download completely: it has no url, its source is the extracted
    // file, and its hash is that of the extracted content and not the one the index gave.
    const auto &over = m->files[1];
    EXPECT_TRUE(over.fromOverrides);
    EXPECT_FALSE(over.url);
    EXPECT_EQ(testkit::read_all(*over.sourcePath), "override jar");
    EXPECT_EQ(over.sha1, *net::sha1_file(*over.sourcePath));
    // Counted from the end, since the length of the real index is not fixed here: the last three
    // are mods/optional.jar, config/a.txt and options.txt.
    const auto &optional = m->files[expected.size() - 3];
    EXPECT_EQ(optional.sha1, "abcdef");
    EXPECT_EQ(optional.size, 0u);
    // A file from the index has a url even when it lists no downloads, which keeps it distinct
    // from an override, where the url is not set.
    EXPECT_EQ(optional.url, "");
    const auto &config = m->files[expected.size() - 2];
    EXPECT_EQ(testkit::read_all(*config.sourcePath), "from client-overrides");
    EXPECT_TRUE(said.empty()); // a local archive needs no download

    // Extracted once for the pack and label: a changed archive is not extracted again, and a
    // label that differs only outside the safe characters shares the folder.
    fs::path changed =
        zip("b.mrpack", {{"modrinth.index.json", "{}"}, {"overrides/config/a.txt", "changed"}});
    // The space of "1.0 beta" becomes "_" in the folder name, so both labels lead to
    // mr-pack-1.0_beta. The index is still read from the new archive, hence the vanilla loader
    // below, while the override files come from the first extraction.
    auto again = sources::parse_mrpack("mr-pack", "1.0_beta", changed, {});
    ASSERT_TRUE(again) << again.error();
    // Only override files now, in the folder's name order.
    EXPECT_EQ(paths_of(*again),
              (std::vector<std::string>{"config/a.txt", replaced, "options.txt"}));
    EXPECT_EQ(testkit::read_all(*again->files[0].sourcePath), "from client-overrides");
    EXPECT_EQ(again->loaderType, "vanilla");
    std::set<std::string> cached;
    for (const auto &e : fs::directory_iterator(overrides()))
        cached.insert(e.path().filename().string());
    EXPECT_EQ(cached, (std::set<std::string>{"mr-pack-1.0_beta"}));
}

// Separates the packs that are refused from those that are merely empty. A missing index or broken
// JSON is an error, while a "files" value of the wrong type counts as no files.
TEST_F(Archives, MrpackWithoutIndexOrOverrides) {
    fs::path none = zip("none.mrpack", {{"readme.txt", "x"}});
    auto m = sources::parse_mrpack("mr-x", "1", none, {});
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), "В архиве нет modrinth.index.json");
    fs::path bad = zip("bad.mrpack", {{"modrinth.index.json", "{ not json"}});
    EXPECT_FALSE(sources::parse_mrpack("mr-x", "1", bad, {}));
    fs::path empty = zip("plain.mrpack", {{"modrinth.index.json", R"({"files": 5})"}});
    auto plain = sources::parse_mrpack("mr-y", "1", empty, {});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_TRUE(plain->files.empty());
    // Still extracted once into the cache.
    EXPECT_TRUE(fs::is_directory(overrides() / "mr-y-1"));
    // A pack id that could not name a folder never reaches the cache.
    EXPECT_FALSE(sources::parse_mrpack("../x", "1", empty, {}));
    // With the label "1" this id would give overrides/../x-1, which is .cache/x-1, so that is
    // where a stray folder would turn up.
    EXPECT_FALSE(fs::exists(game / ".cache" / "x-1"));
}

// An index past the member cap is a damaged archive wherever it is read, however valid: a
// small archive can unpack to hundreds of megabytes of index.
TEST_F(Archives, AnIndexOverTheCapIsADamagedArchive) {
    // JSON allows leading spaces, so both documents stay valid and only their size, at least one
    // byte over the cap, can make them fail.
    const std::string padding(packs::kMaxMemberBytes + 1, ' ');
    const fs::path mrpack = zip("big.mrpack", {{"modrinth.index.json", padding + "{}"}});
    const fs::path cf = zip("big.zip", {{"manifest.json", padding + R"({"minecraft": {}})"}});
    // Each reader is wrapped to return its error text, or "read" if it succeeded, so one
    // comparison covers all three. The ids differ, so no reader can pick up a folder left by
    // another.
    const std::pair<const char *, std::function<std::string()>> readers[] = {
        {"mrpack",
         [&] {
             auto m = sources::parse_mrpack("file-1", "1", mrpack, {});
             return m ? "read" : m.error();
         }},
        {"curseforge zip",
         [&] {
             auto m = sources::parse_curseforge_zip("file-2", "1", cf, {});
             return m ? "read" : m.error();
         }},
        {"pack list entry", [&] {
             // This route reports failure in the entry's "error" field and not through a failed
             // result.
             const Json entry = sources::resolve_pack_entry(
                 Json{{"id", "file-3"}, {"format", "mrpack"}, {"file", mrpack.string()}}, "file");
             return util::str(entry, "error");
         }}};
    for (const auto &[what, read] : readers)
        EXPECT_EQ(read(), "Повреждён файл сборки") << what;
    // The index is refused before anything is extracted, so not even the parent folder of the
    // cache exists.
    EXPECT_FALSE(fs::exists(overrides()));
}

// Eight threads use the same id and label, so all of them aim for the same cache folder. Each must
// see it complete, whichever of them did the extraction.
TEST_F(Archives, ConcurrentReadsOfOnePackShareOneExtraction) {
    fs::path pack =
        zip("c.mrpack",
            {{"modrinth.index.json", "{}"}, {"overrides/a/b.txt", "b"}, {"overrides/c.txt", "c"}});
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes to its own element and the vector is not
    // resized under them; no lock is needed.
    std::vector<std::string> results(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Failures are kept as text and compared after the join, which leaves the assertions
            // to the main thread.
            auto m = sources::parse_mrpack("mr-same", "1", pack, {});
            if (!m) {
                results[t] = "error: " + m.error();
                return;
            }
            // The content is read inside the thread, so a folder that became visible before it was
            // fully written would show up as a missing or short file.
            for (const auto &f : m->files)
                results[t] += f.path + "=" + testkit::read_all(*f.sourcePath) + ";";
        });
    for (auto &t : threads)
        t.join();
    for (const auto &r : results)
        EXPECT_EQ(r, "a/b.txt=b;c.txt=c;");
    // No private extraction folder is left behind.
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(overrides()))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"mr-same-1"}));
}

// Every entry of a manifest names a path inside the pack and a real file inside the cache.
void expect_contained(const sources::ContentManifest &m, const fs::path &cache) {
    for (const auto &f : m.files) {
        SCOPED_TRACE(f.path);
        EXPECT_TRUE(game::path_inside(fs::path("pack"), f.path));
        // A file that is to be downloaded has no source in the cache, so only its path can be
        // checked.
        if (!f.sourcePath)
            continue;
        // symlink_status does not follow links, so a link is rejected even when its target is a
        // regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*f.sourcePath)));
        // The relative path starts with ".." when the source lies outside the cache:
        // root/canary/keep.txt seen from root/game/.cache is ../../canary/keep.txt. It is empty
        // when the two cannot be related, and that is tested first because an empty path has no
        // first element to read.
        auto rel = f.sourcePath->lexically_relative(cache);
        EXPECT_FALSE(rel.empty() || *rel.begin() == "..");
    }
}

TEST_F(Archives, HostileArchivesEscapeNothing) {
    // Stands outside the game folder and is the target the members below aim at, so an escape
    // would change or add a file here.
    const fs::path canary = env.root() / "canary";
    testkit::write_all(canary / "keep.txt", "canary");
    // The tool refuses ".." members and writing through a link (the whole read fails); an
    // absolute member lands inside; names that are Windows paths elsewhere and links are
    // skipped by the scan.
    struct Case {
        const char *what;
        std::vector<ZipMember> members;
        const char *result; // the manifest's paths, or "fail"
    } cases[] = {
        {"dot-dot member",
         {{"../../../canary/keep.txt", "pwned"}, {"overrides/a.txt", "a"}},
         "fail"},
        {"absolute member", {{(canary / "keep.txt").string(), "pwned"}}, ""},
        {"windows forms",
         {{"overrides/..\\..\\..\\canary\\x.txt", "w"},
          {"overrides/C:\\x.txt", "w"},
          {"overrides/\\\\server\\share\\x.txt", "w"},
          {"overrides/\\\\?\\C:\\x.txt", "w"},
          {"overrides/ok.txt", "ok"}},
         "ok.txt;"},
        {"link outside, then a file through it",
         {{"overrides/out", "", canary.string()}, {"overrides/out/pwned.txt", "pwned"}},
         "fail"},
        {"link to root, then a file under it",
         {{"overrides/root", "", "/"},
          {"overrides/root" + (canary / "pwned.txt").string(), "pwned"}},
         "fail"},
        {"link alone",
         {{"overrides/out", "", canary.string()}, {"overrides/b.txt", "b"}},
         "b.txt;"},
        {"relative link alone", {{"overrides/up", "", "../../../../../canary/keep.txt"}}, ""},
        {"option-like names",
         {{"overrides/-rf", "x"}, {"overrides/@list", "y"}, {"-P", "z"}},
         "-rf;@list;"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ZipMember> members = c.members;
        // Each pack needs an index to be accepted. This one lists no files, so the paths compared
        // below come from the override folders alone, and a member outside them, such as "-P",
        // does not appear.
        members.insert(members.begin(), ZipMember{"modrinth.index.json", "{}"});
        fs::path pack = zip("h" + std::to_string(n) + ".mrpack", members);
        // Taken after the pack is written, so the new archive does not count as a change.
        auto before = testkit::tree_snapshot(env.root());
        // A new id for each case prevents an earlier extraction from being reused. The counter
        // goes up here and not sooner, because the archive's name above uses the same number.
        const std::string id = "mr-h" + std::to_string(n++);
        auto m = sources::parse_mrpack(id, "1", pack, {});
        // Stays "fail" unless the read succeeds, which keeps a refused pack apart from one that
        // was read but has no files.
        std::string got = "fail";
        if (m) {
            expect_contained(*m, game / ".cache");
            got.clear();
            for (const auto &f : m->files)
                got += f.path + ";";
        }
        EXPECT_EQ(got, c.result) << (m ? "" : m.error());
        if (!m) {
            // A half-filled folder under the final name would be taken as a finished extraction by
            // the next read of the same pack.
            EXPECT_FALSE(fs::exists(overrides() / (id + "-1")));
        }
        // Nothing outside the game folder's cache changed.
        auto after = testkit::tree_snapshot(env.root());
        // Drops from both snapshots what a read may change: the game folder's own entry, its cache
        // and the data folder. Anything else under game is still compared, so a file written
        // beside .cache would be noticed.
        for (auto *snap : {&before, &after})
            std::erase_if(*snap, [](const auto &kv) {
                return kv.first == "game" || kv.first.rfind("game/.cache", 0) == 0 ||
                       kv.first.rfind("data/", 0) == 0;
            });
        EXPECT_EQ(before, after);
        EXPECT_EQ(testkit::read_all(canary / "keep.txt"), "canary");
        EXPECT_FALSE(fs::exists(canary / "pwned.txt"));
        EXPECT_FALSE(fs::exists(canary / "x.txt"));
        // No private extraction folder is left behind by a failure.
        for (const auto &e : fs::directory_iterator(overrides()))
            EXPECT_NE(e.path().filename().string().rfind(".extract-", 0), 0u);
    }
}

// A path in the index that leaves the pack fails the whole read, whereas an override file with an
// unusable name is only skipped. In "mods/../../evil.jar" the first ".." cancels mods and the
// second climbs out, so looking at the start of the path is not enough. An empty path is refused
// too.
TEST_F(Archives, IndexPathsThatClimbOutAreRefused) {
    for (const char *path : {"../../evil.jar", "/etc/evil.jar", "mods/../../evil.jar",
                             "C:\\evil.jar", "\\\\server\\share\\evil.jar", ""}) {
        SCOPED_TRACE(path);
        Json index = {
            {"files", Json::array({{{"path", path}, {"downloads", {"http://127.0.0.1/x"}}}})}};
        fs::path pack = zip("climb.mrpack", {{"modrinth.index.json", index.dump()}});
        auto m = sources::parse_mrpack("mr-climb", "1", pack, {});
        ASSERT_FALSE(m);
        // Only part of the message is matched, so the rest of its wording can vary with the path.
        EXPECT_NE(m.error().find("Недопустимый путь"), std::string::npos) << m.error();
        // Each round builds climb.mrpack again under the same name, so the old archive is removed
        // to let the next start from nothing.
        fs::remove(pack);
    }
}

} // namespace
