// The composed pack list through the dispatcher, its curated address, the caches and find_pack.
#include <pthread.h>

#include <fmt/format.h>

#include "api/dispatch.h"
#include "packs/tool.h"
#include "sources/side_by_side.h"
#include "sources_fixture.h"

namespace {

using namespace srctest;
using testkit::Reply;

// One text per entry in list order, so a single comparison checks the contents, the order and the
// number of entries.
std::vector<std::string> column(const Json &list, const char *key) {
    std::vector<std::string> out;
    for (const Json &e : list)
        out.push_back(sources::stringify_value(util::member(e, key)));
    return out;
}

// EXPECT is used because ASSERT can only return from a void function. After a failure the caller
// gets a null value and its own checks fail too.
Json packs_list() {
    auto r = api::dispatch("packs:list", Json());
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Json();
}

// "group" and "source" are deliberately set to values the list must replace: the entry comes out
// as "zelto" and "manifest", with both keys still in their original positions.
const Json kMainPack = Json::parse(R"({
  "id": "zelto-main", "name": "Основная", "group": "mine", "source": "modrinth",
  "minecraft": "1.20.1", "loader": {"type": "forge", "version": "47.2.0"}, "java": 17,
  "minVersion": "0.4.0", "tags": ["RPG"],
  "versions": [{"version": "2.0", "date": "2026-01-02", "changelog": "Новое",
                "overrides": "https://files.zelto.su/o.zip",
                "files": [{"path": "mods/Sodium-0.5.jar", "url": "u", "sha1": "AB", "optional": "Shaders"}],
                "profiles": {"low": {"name": "Слабый", "off": ["sodium"]}}}]
})");

// Valid and unusable entries are mixed in each of the three origins, so the tests also show what
// is left out. Of ten curated elements the first seven have an unusable id or are not objects;
// three remain, including a second "zelto-main", since duplicates are not merged. Four of the six
// imported records and one of the two custom ones survive.
class PackList : public SourcesTest {
  protected:
    // A curated list, one catalogue pack of each kind, an archive and a custom pack.
    void SetUp() override {
        SourcesTest::SetUp();
        set_key(kCfKey);
        Json curated = Json::array({
            Json{{"id", ""}, {"name", "пусто"}},
            Json{{"id", "a b"}},
            Json{{"id", "ы"}},
            Json{{"id", "a/b"}},
            Json{{"id", ".."}},
            Json{{"id", 5}},
            Json("not an object"),
            kMainPack,
            Json{{"id", "zelto-cf"},
                 {"name", "Кураторская"},
                 {"source", "curseforge"},
                 {"curseforgeId", 420561},
                 {"server", "mc.zelto.su"}},
            Json{{"id", "zelto-main"}, {"name", "Двойник"}},
        });
        // The packs are wrapped in an object under "packs", the key from which the list is read.
        site.route(kCuratedPath, json_reply(Json{{"version", 3}, {"packs", curated}}));
        curseforge.project("420561", Json{{"name", "Mclogs"}, {"summary", "S"}});
        curseforge.files("420561", fixture_json("curseforge_api_v1_mod_files.json"));
        modrinth_pack(
            "mOgUt4GM", fixture_json("modrinth_api_v2_project_modmenu.json"),
            fixture_json("modrinth_api_v2_project_dependencies_with_versions.json")["versions"]);

        // The archive is a real zip with only the index inside, so the file pack's Minecraft
        // version and loader have to be read out of it.
        const fs::path work = env.root() / "work";
        testkit::write_all(work / "modrinth.index.json",
                           fixture_text("modrinth.index_128mbpack.json"));
        ASSERT_TRUE(packs::tar_create_zip(archive, work, "modrinth.index.json").ok());
        // The record with a blank in its id and the one without an id both name project "x", so
        // any request for "x" reveals that an unusable record was resolved. "cf-other" has an
        // unknown source but a usable CurseForge project.
        put_store(
            "importedPacks",
            Json::array(
                {Json{{"id", "mr-mOgUt4GM"}, {"source", "modrinth"}, {"modrinthId", "mOgUt4GM"}},
                 Json{{"id", "bad id"}, {"source", "modrinth"}, {"modrinthId", "x"}},
                 Json{{"id", "cf-420561"}, {"source", "curseforge"}, {"curseforgeId", 420561}},
                 Json{{"source", "modrinth"}, {"modrinthId", "x"}},
                 Json{{"id", "cf-other"}, {"source", "other"}, {"curseforgeId", 420561}},
                 Json{{"id", "file-00112233"},
                      {"source", "file"},
                      {"format", "mrpack"},
                      {"file", archive.string()},
                      {"name", "Архив"},
                      {"version", "1.0"}}}));
        // The second record's id would lead out of the game directory if used as a folder name, so
        // it must not be listed.
        put_store(
            "customPacks",
            Json::array({Json{{"id", "my-0badc0de"},
                              {"name", "Моя"},
                              {"minecraft", "1.20.1"},
                              {"loader", {{"type", "fabric"}, {"version", "0.15.7"}}},
                              {"createdAt", 1700000000000}},
                         Json{{"id", "../escape"}, {"name", "Нет"}, {"minecraft", "1.20.1"}}}));
    }
    // The path is fixed when the fixture is built; SetUp writes the zip there and stores the same
    // path in the "file" record.
    fs::path archive = env.root() / "cache" / "file-00112233.mrpack";
};

TEST_F(PackList, ComposesCuratedImportedAndCustomInOrder) {
    const Json list = packs_list();
    // Curated packs come first, then imported, then custom, each in stored order; 3 + 4 + 1 gives
    // eight entries.
    EXPECT_EQ(column(list, "id"),
              (std::vector<std::string>{"zelto-main", "zelto-cf", "zelto-main", "mr-mOgUt4GM",
                                        "cf-420561", "cf-other", "file-00112233", "my-0badc0de"}));
    EXPECT_EQ(column(list, "group"),
              (std::vector<std::string>{"zelto", "zelto", "zelto", "imported", "imported",
                                        "imported", "imported", "custom"}));
    // The second "zelto-main" names no source and still becomes "manifest"; the imported record
    // with source "other" is reported as "curseforge".
    EXPECT_EQ(column(list, "source"),
              (std::vector<std::string>{"manifest", "curseforge", "manifest", "modrinth",
                                        "curseforge", "curseforge", "file", "custom"}));

    // A curated entry is the document's object with its keys in place, files left out.
    const Json &main = list[0];
    std::vector<std::string> keys;
    for (auto it = main.begin(); it != main.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "group", "source", "minecraft",
                                              "loader", "java", "minVersion", "tags", "versions"}));
    // "files" and "overrides" are gone from the version; what remains of the files is the group
    // name and the list of mods the profile switches off.
    EXPECT_EQ(main["versions"].dump(),
              R"([{"version":"2.0","date":"2026-01-02","changelog":"Новое","optional":["Shaders"],)"
              R"("profiles":{"low":{"name":"Слабый","off":["sodium"],"mods":["Sodium-0.5"]}}}])");
    // A curated CurseForge pack keeps its own name and takes the rest from the catalogue.
    EXPECT_EQ(list[1]["name"], "Кураторская");
    EXPECT_EQ(list[1]["minecraft"], "26.1");
    // Keys of the curated entry such as "server" are not carried over to a catalogue pack.
    EXPECT_FALSE(list[1].contains("server"));
    EXPECT_EQ(list[3]["name"], "Mod Menu");
    EXPECT_EQ(list[5]["name"], "Mclogs") << "any other source is a CurseForge project";
    // This value comes from the index inside the archive, as the stored record has no loader.
    EXPECT_EQ(list[6]["loader"].dump(), R"({"type":"fabric","version":"0.14.24"})");
    EXPECT_EQ(list[7]["description"], "Своя сборка · Minecraft 1.20.1 · Fabric 0.15.7");
    EXPECT_EQ(list[7]["versions"].dump(), R"([{"version":"custom"}])");
    for (const Json &e : list)
        EXPECT_FALSE(e.contains("error")) << e.dump();

    // The curated list is asked for with the time, the catalogues once per pack each.
    ASSERT_EQ(site.hits(kCuratedPath), 1u);
    const std::string query = site.requests(kCuratedPath)[0].query;
    ASSERT_EQ(query.rfind("t=", 0), 0u) << query;
    // The number after "t=" is the time in milliseconds and may differ from the clock by up to a
    // minute, which leaves room for a slow run.
    EXPECT_NEAR(std::stod(query.substr(2)), static_cast<double>(store::now_ms()), 60000.0);
    EXPECT_EQ(modrinth.hits("/v2/project/mOgUt4GM"), 1u);
    EXPECT_EQ(modrinth.hits("/v2/project/x"), 0u) << "records without a usable id are not resolved";
    // Three entries point at the same CurseForge project, and each asks for the project and its
    // files: 3 × 2 = 6, so answers are not shared between entries.
    EXPECT_EQ(curseforge.count(), 6u);
}

// The first build and lookup fill the caches, so the failure that follows happens with an older
// curated document at hand. It must not be shown as current: the error entry takes the place of
// all three curated packs, while imported and custom packs remain.
TEST_F(PackList, FailedFetchPutsTheErrorEntryFirstAndKeepsTheRest) {
    ASSERT_EQ(packs_list().size(), 8u);
    ASSERT_TRUE(sources::find_pack("zelto-main").has_value());

    site.route(kCuratedPath, Reply::with_status(500));
    mirror.route(kCuratedPath, Reply::with_status(503));
    const Json list = packs_list();
    EXPECT_EQ(column(list, "id"),
              (std::vector<std::string>{"__zelto_error", "mr-mOgUt4GM", "cf-420561", "cf-other",
                                        "file-00112233", "my-0badc0de"}));
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix
    // and leaves the network message after it open.
    EXPECT_EQ(util::str(list[0], "error").rfind("Не удалось загрузить список: ", 0), 0u)
        << list[0].dump();
    EXPECT_EQ(list[0]["group"], "zelto");
    // One hit belongs to the successful build and one to the failed one. The find_pack call in
    // between added none, as it used the cached list.
    EXPECT_EQ(site.hits(kCuratedPath), 2u);
    EXPECT_EQ(mirror.hits(kCuratedPath), 2u) << "the mirror gets the two remaining attempts";
    // The older document is still cached, but the curated id is no longer in the list.
    EXPECT_FALSE(sources::find_pack("zelto-main").has_value());
    EXPECT_TRUE(sources::find_pack("my-0badc0de").has_value());

    // The mirror answering alone is enough.
    mirror.route(kCuratedPath, json_reply(Json{{"packs", Json::array({kMainPack})}}));
    EXPECT_EQ(column(packs_list(), "id")[0], "zelto-main");
}

// Nothing has built the list yet, so the first lookup triggers the one curated request that the
// later lookups share.
TEST_F(PackList, FindPackAnswersTheDocumentObjectForCuratedPacks) {
    const auto main = sources::find_pack("zelto-main");
    ASSERT_TRUE(main.has_value());
    // Only "source" changes. "group" stays "mine" here although the list shows "zelto", because
    // the answer is the document's object and not the list entry.
    Json expected = kMainPack;
    expected["source"] = "manifest";
    EXPECT_EQ(main->dump(), expected.dump())
        << "the whole object, files included, resolved the curated way";

    // A curated pack from a catalogue is answered in its resolved form instead: it has the group
    // "zelto" and two versions, neither of which is in the curated document.
    const auto cf = sources::find_pack("zelto-cf");
    ASSERT_TRUE(cf.has_value());
    EXPECT_EQ((*cf)["source"], "curseforge");
    EXPECT_EQ((*cf)["group"], "zelto");
    EXPECT_EQ((*cf)["versions"].size(), 2u);

    EXPECT_EQ((*sources::find_pack("file-00112233"))["format"], "mrpack");
    // These ids are malformed, dropped while the list was composed, or absent from it; "zelto"
    // shows that the beginning of a real id is not enough.
    for (const char *id : {"", "a b", "ы", "__zelto_error", "bad id", "../escape", "zelto"})
        EXPECT_FALSE(sources::find_pack(id).has_value()) << id;

    // Readers by id use the cached list: no further request until the cache is emptied.
    EXPECT_EQ(site.hits(kCuratedPath), 1u);
    // The custom pack needs nothing from the curated list, yet looking it up rebuilds the whole
    // list and so costs one more request.
    sources::clear_pack_list_cache();
    EXPECT_TRUE(sources::find_pack("my-0badc0de").has_value());
    EXPECT_EQ(site.hits(kCuratedPath), 2u);
    // A forced build always asks again.
    packs_list();
    EXPECT_EQ(site.hits(kCuratedPath), 3u);
}

// A channel of exactly "dev" takes precedence over manifestUrl, and the comparison respects case,
// so "Dev" falls back to the configured address. A null manifestUrl selects the default list. When
// the address already has a query, the time is joined with "&": "v=2" becomes "v=2&t=" and the
// number.
TEST_F(SourcesTest, CuratedAddressFollowsChannelAndManifestUrl) {
    const Json doc = Json{{"packs", Json::array()}};
    site.route("/lists/x.json", json_reply(doc));
    site.route(kCuratedPath, json_reply(doc));
    mirror.route("/dev-modpacks.json", json_reply(doc));
    struct Case {
        Json settings;
        testkit::FakeServer *server;
        const char *path;
        const char *query_before_time;
    } cases[] = {
        {Json{{"manifestUrl", kSite + "lists/x.json"}}, &site, "/lists/x.json", ""},
        {Json{{"manifestUrl", kSite + "lists/x.json?v=2"}}, &site, "/lists/x.json", "v=2&"},
        {Json{{"manifestUrl", nullptr}}, &site, kCuratedPath.c_str(), ""},
        {Json{{"manifestUrl", kSite + "lists/x.json"}, {"channel", "dev"}}, &mirror,
         "/dev-modpacks.json", ""},
        {Json{{"manifestUrl", kSite + "lists/x.json"}, {"channel", "Dev"}}, &site, "/lists/x.json",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings.dump());
        store::set_settings(c.settings);
        // Several cases use the same path, so the new request is recognised by comparing with the
        // count before the call.
        const size_t before = c.server->hits(c.path);
        EXPECT_EQ(packs_list(), Json::array()) << "nothing curated, imported or custom";
        auto requests = c.server->requests(c.path);
        ASSERT_EQ(requests.size(), before + 1);
        const std::string query = requests.back().query;
        EXPECT_EQ(query.rfind(std::string(c.query_before_time) + "t=", 0), 0u) << query;
    }
}

// Makes every new thread ask for a stack the machine cannot give, so no thread starts.
class NoNewThreads {
  public:
    // The default attributes belong to the whole process, so threads started anywhere in it fail
    // while this object lives. Keep its scope short and start servers or helper threads outside
    // it. 1 << 46 bytes is 64 TiB of stack per thread.
    NoNewThreads() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, size_t{1} << 46);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    // Restores the attributes saved by the constructor, so threads can start again even if the
    // enclosing scope is left early.
    ~NoNewThreads() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }

  private:
    pthread_attr_t saved_;
};

// The second argument turns an exception's text into a result, so the caller of take() gets a
// value in both situations and needs no handler.
TEST(SideBySide, RunsInlineWhenNoThreadStartsAndNeverLetsAnExceptionOut) {
    auto failed = [](const std::string &what) { return "failed: " + what; };
    {
        NoNewThreads refuse;
        // Without this control the test could pass on a machine that did grant the stack, having
        // shown nothing about the inline path.
        EXPECT_THROW(std::thread([] {}).join(), std::system_error) << "the refusal works";
        sources::SideBySide<std::string> inline_run([] { return std::string("done"); }, failed);
        EXPECT_EQ(inline_run.take(), "done");
    }
    // The refusal has ended with the block above, so threads may start again here. The lambda
    // needs its explicit return type, since a body that only throws would be deduced as void.
    sources::SideBySide<std::string> thrower(
        []() -> std::string { throw std::runtime_error("boom"); }, failed);
    EXPECT_EQ(thrower.take(), "failed: boom");
}

// Uses no fixture and no fake server. Imported packs are read from a local archive, so their
// entries can be complete although every request fails.
TEST(PackListWithoutThreads, ImportedPacksAreResolvedInline) {
    testkit::TempEnv env; // every service on a closed port: the curated fetch fails at once
    testkit::FastSleeper sleeper;
    // The endpoints are reloaded after env is built, since env is what points the services at
    // closed ports; the store and caches are then emptied so that nothing from earlier tests is
    // listed.
    net::reload_endpoints_for_tests();
    net::reset_mirrors_for_tests();
    store::reset_for_tests();
    sources::testing::reset_caches();
    const fs::path work = env.root() / "work";
    testkit::write_all(work / "modrinth.index.json",
                       fixture_text("modrinth.index_survival-not-guaranteed_neoforge.json"));
    ASSERT_TRUE(packs::tar_create_zip(env.root() / "a.mrpack", work, "modrinth.index.json").ok());
    {
        // The block releases the store's lock before load_pack_list runs, which has to read these
        // records.
        auto guard = store::lock();
        Json records = Json::array();
        for (const char *id : {"file-1", "file-2"})
            records.push_back(Json{{"id", id},
                                   {"source", "file"},
                                   {"format", "mrpack"},
                                   {"file", (env.root() / "a.mrpack").string()},
                                   {"name", id},
                                   {"version", "1"}});
        guard.doc()["importedPacks"] = records;
    }
    Json list;
    {
        // Only the build runs without threads; the list is declared outside so that it can be
        // checked after threads are allowed again.
        NoNewThreads refuse;
        list = sources::load_pack_list(true);
    }
    // Both packs share one archive and differ only in id and name, so their order shows that
    // inline resolving keeps the record order.
    EXPECT_EQ(column(list, "id"), (std::vector<std::string>{"__zelto_error", "file-1", "file-2"}));
    EXPECT_EQ(list[1]["loader"].dump(), R"({"type":"neoforge","version":"21.1.194"})");
    EXPECT_EQ(list[2]["minecraft"], "1.21.1");
    // There is no fixture to tidy up, so the planted records and the cached list are cleared here
    // before other tests run in the same process.
    store::reset_for_tests();
    sources::testing::reset_caches();
}

} // namespace

namespace {

// Checks two things at once: packs are resolved in parallel, and each result lands in its record's
// place and not in order of arrival.
TEST_F(SourcesTest, ManyImportedPacksResolveSideBySideInRecordOrder) {
    using namespace std::chrono_literals;
    constexpr size_t kPacks = 150;
    site.route(kCuratedPath, json_reply(Json{{"packs", Json::array()}}));
    Json records = Json::array();
    for (size_t i = 0; i < kPacks; ++i) {
        // The number runs through every expected value: pack 7 has the id "mr-p7", the name "Pack
        // 7" and the version id "vp7", so a mixed-up result is recognisable.
        const std::string id = fmt::format("p{}", i);
        // Later records answer sooner, so finishing order is not record order.
        const auto wait = std::chrono::milliseconds(100 - static_cast<int>(i % 10) * 10);
        modrinth.route(
            "/v2/project/" + id,
            json_reply(Json{{"title", fmt::format("Pack {}", i)}, {"slug", id}}).after(wait));
        modrinth.route(
            "/v2/project/" + id + "/version",
            json_reply(Json::array({{{"version_number", "1"}, {"id", "v" + id}}})).after(wait));
        records.push_back(Json{{"id", "mr-" + id}, {"source", "modrinth"}, {"modrinthId", id}});
    }
    put_store("importedPacks", records);

    // The steady clock does not jump when the system time is adjusted. Only the build is timed,
    // not the setup of 300 routes.
    const auto start = std::chrono::steady_clock::now();
    const Json list = packs_list();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(list.size(), kPacks);
    for (size_t i = 0; i < kPacks; ++i) {
        EXPECT_EQ(list[i]["id"], fmt::format("mr-p{}", i));
        EXPECT_EQ(list[i]["name"], fmt::format("Pack {}", i));
        EXPECT_EQ(list[i]["versions"][0]["versionId"], fmt::format("vp{}", i));
    }
    // Each pack costs one project request and one version request, 300 in all, so running side by
    // side must not cause repeats.
    EXPECT_EQ(modrinth.requests().size(), 2 * kPacks);
    // One after another this would take 150 × 100 ms at least.
    EXPECT_LT(took, 5s);
}

} // namespace
