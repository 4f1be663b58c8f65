// packs:search on both catalogues: the exact requests, the hits in one shape, `added`.
#include "api/dispatch.h"
#include "sources/catalog.h"
#include "sources/search.h"
#include "sources_fixture.h"

namespace {

using namespace srctest;

// Goes through the command dispatcher, so argument handling and the shape of the reply are tested
// together with the search itself.
api::CommandResult search(const Json &args) {
    return api::dispatch("packs:search", args);
}

// Percent-encoded [["project_type:modpack"] with the outer bracket left open. A case either closes
// it with %5D or first adds a comma and a version group.
const std::string kModpackFacet = "%5B%5B%22project_type%3Amodpack%22%5D";

// Blank text sorts by downloads and real text by relevance. The text is trimmed and encoded, and a
// number such as 42 is searched as text. An offset that is negative, fractional or a string
// becomes 0, and an empty mc adds no version facet.
TEST_F(SourcesTest, ModrinthSearchRequestShapes) {
    modrinth.route("/v2/search", json_reply(Json{{"hits", Json::array()}, {"total_hits", 0}}));
    struct Case {
        Json args;
        std::string query;
    } cases[] = {
        {Json{{"source", "modrinth"}},
         "query=&facets=" + kModpackFacet + "%5D&limit=20&offset=0&index=downloads"},
        {Json{{"source", "modrinth"}, {"query", "  \t "}, {"offset", 40}, {"mc", ""}},
         "query=&facets=" + kModpackFacet + "%5D&limit=20&offset=40&index=downloads"},
        {Json{{"source", "modrinth"}, {"query", " sky блок/+ "}, {"offset", -20}, {"mc", "1.20.1"}},
         "query=sky%20%D0%B1%D0%BB%D0%BE%D0%BA%2F%2B&facets=" + kModpackFacet +
             "%2C%5B%22versions%3A1.20.1%22%5D%5D&limit=20&offset=0&index=relevance"},
        {Json{{"source", "modrinth"}, {"query", 42}, {"offset", 2.5}},
         "query=42&facets=" + kModpackFacet + "%5D&limit=20&offset=0&index=relevance"},
        {Json{{"source", "modrinth"}, {"offset", "20"}},
         "query=&facets=" + kModpackFacet + "%5D&limit=20&offset=0&index=downloads"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto r = search(c.args);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->dump(), R"({"total":0,"pageSize":20,"items":[]})");
        // The cases share one route, so the last recorded request is the one this case has just
        // sent.
        EXPECT_EQ(modrinth.requests("/v2/search").back().query, c.query);
    }
}

TEST_F(SourcesTest, ModrinthHitsFromTheRealAnswer) {
    Json answer = fixture_json("modrinth_api_v2_search.json");
    // An extra hit for the filters. Its versions come out reversed, without the snapshot and the
    // release candidate, and its categories keep only the loader names. It has no title either.
    answer["hits"].push_back(
        Json{{"project_id", "own1"},
             {"slug", "own"},
             {"versions", {"1.19.2", "1.20", "1.20.1", "23w14a", "1.20.2-rc1"}},
             {"categories", {"technology", "fabric", "quilt", 5}}});
    modrinth.route("/v2/search", json_reply(answer));
    // Stored ids carry a catalogue prefix. The first matches a hit of this search, while the
    // second has a hit's id under the CurseForge prefix and must not mark it as added.
    put_store("importedPacks",
              Json::array({Json{{"id", "mr-AANobbMI"}}, Json{{"id", "cf-P7dR8mSH"}}}));

    auto r = search(Json{{"source", "modrinth"}, {"query", "sodium"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["total"], 13560);
    const Json &items = (*r)["items"];
    ASSERT_EQ(items.size(), 4u);
    // Comparing dumps also checks the order of the keys, which Json keeps as written. Parsing the
    // expected text first removes its line breaks and spaces.
    EXPECT_EQ(items[0].dump(), Json::parse(R"({"id": "P7dR8mSH", "name": "Fabric API",
                  "summary": "Lightweight and modular API providing common hooks and intercompatibility measures utilized by mods using the Fabric toolchain.",
                  "icon": "https://cdn.modrinth.com/data/P7dR8mSH/icon.png", "author": "modmuss50",
                  "downloads": 3495309, "url": "https://modrinth.com/modpack/fabric-api",
                  "versions": ["1.14.1", "1.14"], "loaders": ["fabric"], "added": false})")
                                   .dump())
        << "the same id added from CurseForge does not count";
    EXPECT_EQ(items[1]["versions"].dump(), R"(["1.20.1","1.20","1.19.4"])");
    EXPECT_EQ(items[1]["loaders"].dump(), R"(["fabric","quilt"])");
    EXPECT_EQ(items[1]["added"], true);
    EXPECT_EQ(items[3]["versions"].dump(), R"(["1.20.1","1.20","1.19.2"])");
    EXPECT_EQ(items[3]["loaders"].dump(), R"(["fabric","quilt"])");
    // A hit without a title still has the name key, with null in it.
    EXPECT_EQ(items[3]["name"], nullptr);

    modrinth.route("/v2/search", testkit::Reply::with_status(404));
    auto failed = search(Json{{"source", "modrinth"}});
    ASSERT_FALSE(failed.ok());
    // The error names the public address although the request went to the fake. Searching from
    // position 0 makes this a prefix test, so the rest of the query is left open.
    EXPECT_EQ(failed.error().rfind("404: https://api.modrinth.com/v2/search?query=", 0), 0u)
        << failed.error();
}

// CurseForge is the default: null arguments, a missing source and "Modrinth" with a capital letter
// all end up here. Blank text gives sortField 2 and real text sortField 1.
TEST_F(SourcesTest, CurseforgeSearchRequestShapes) {
    set_key(kCfKey);
    curseforge.search(Json{{"data", Json::array()}, {"pagination", {{"totalCount", 0}}}});
    const std::string base = "/v1/mods/search?gameId=432&classId=4471&searchFilter=";
    struct Case {
        Json args;
        std::string target;
    } cases[] = {
        {Json(), base + "&sortField=2&sortOrder=desc&pageSize=20&index=0"},
        {Json{{"source", "curseforge"}, {"query", " "}, {"offset", 60}},
         base + "&sortField=2&sortOrder=desc&pageSize=20&index=60"},
        {Json{{"source", "Modrinth"}, {"query", "sky block"}, {"mc", "1.20.1"}, {"offset", -1}},
         base + "sky%20block&gameVersion=1.20.1&sortField=1&sortOrder=desc&pageSize=20&index=0"},
        {Json{{"query", "x"}, {"mc", "1.20 &a=b"}},
         base + "x&gameVersion=1.20%20%26a%3Db&sortField=1&sortOrder=desc&pageSize=20&index=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto r = search(c.args);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->dump(), R"({"total":0,"pageSize":20,"items":[]})");
        // Compares the whole target, so the parameter order counts too. In the last case the
        // encoding keeps "&a=b" inside gameVersion instead of starting a new parameter.
        EXPECT_EQ(curseforge.targets().back(), c.target);
    }
}

TEST_F(SourcesTest, CurseforgeHitsTotalsAndAdded) {
    set_key(kCfKey);
    Json answer = fixture_json("curseforge_api_v1_search_mods.json");
    // Repeated versions and loaders are listed once, and the versions stop at three. The loaders
    // are gathered from all the entries, so neoforge appears although its 1.16.5 is cut. The
    // modLoader values 2 and -1 add no loader.
    answer["data"].push_back(Json{
        {"id", 7},
        {"latestFilesIndexes",
         Json::parse(
             R"([{"gameVersion": "1.20.1", "modLoader": 1}, {"gameVersion": "1.20.1", "modLoader": 4},
                         {"gameVersion": "1.19.2", "modLoader": 1}, {"gameVersion": "1.18.2", "modLoader": 5},
                         {"gameVersion": "1.16.5", "modLoader": 6}, {"gameVersion": "1.12", "modLoader": 2},
                         {"gameVersion": "1.7", "modLoader": -1}])")}});
    curseforge.search(answer);
    put_store("importedPacks", Json::array({Json{{"id", "cf-420561"}}, Json{{"id", "mr-278568"}}}));

    auto r = search(Json{{"source", "curseforge"}, {"query", "mclogs"}});
    ASSERT_TRUE(r.ok()) << r.error();
    // The total is the catalogue's own figure, not the number of items: it stays 2 although the
    // answer now holds three mods.
    EXPECT_EQ((*r)["total"], 2);
    const Json &items = (*r)["items"];
    ASSERT_EQ(items.size(), 3u);
    // The summary and the download count are spliced in from the fixture, so the expected text
    // repeats neither value.
    EXPECT_EQ(items[0].dump(), Json::parse(R"({"id": 420561, "name": "Mclogs - mclo.gs",
                  "summary": )" + answer["data"][0]["summary"].dump() +
                                           R"(,
                  "icon": "https://media.forgecdn.net/avatars/thumbnails/1659/426/256/256/639057208443929348.png",
                  "author": "Aternos", "downloads": )" +
                                           answer["data"][0]["downloadCount"].dump() + R"(,
                  "url": "https://www.curseforge.com/minecraft/mc-mods/mclo-gs",
                  "versions": ["26.1", "26.1.1", "26.1.2"], "loaders": ["neoforge"], "added": true})")
                                   .dump());
    EXPECT_EQ(items[1]["loaders"], Json::array());
    EXPECT_EQ(items[1]["added"], false) << "the same id added from Modrinth does not count";
    EXPECT_EQ(items[2]["versions"].dump(), R"(["1.20.1","1.19.2","1.18.2"])");
    EXPECT_EQ(items[2]["loaders"].dump(), R"(["forge","fabric","quilt","neoforge"])");

    // A total above 9980 is cut to 9980, which leaves room for exactly one last page of 20 before
    // 10000. A negative, fractional, string or null count becomes 0.
    struct Total {
        Json count;
        int64_t total;
    } totals[] = {{25000, 9980}, {9980, 9980}, {57, 57},    {-3, 0},
                  {"57", 0},     {12.5, 0},    {nullptr, 0}};
    for (const Total &t : totals) {
        SCOPED_TRACE(t.count.dump());
        curseforge.search(Json{{"data", Json::array()}, {"pagination", {{"totalCount", t.count}}}});
        auto page = search(Json());
        ASSERT_TRUE(page.ok()) << page.error();
        EXPECT_EQ((*page)["total"], t.total);
    }
}

// No key is set here, and the check must come before the request: the fake counts even the calls
// it refuses.
TEST_F(SourcesTest, CurseforgeSearchWithoutAKeySendsNothing) {
    auto r = search(Json{{"source", "curseforge"}, {"query", "x"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), sources::kCurseforgeKeyText);
    EXPECT_EQ(curseforge.count(), 0u);
}

// Each part between dots needs at least one digit, may start with a single plus and must fit 32
// unsigned bits: 4294967295 passes and 4294967296 fails. JSON numbers are judged by their text, so
// 12 and 1.5 pass, while null and digits outside ASCII do not.
TEST(NumericVersion, DigitsBetweenDots) {
    struct Case {
        Json value;
        bool numeric;
    } cases[] = {
        {"1.20.1", true},  {"1.20", true},       {"+1.+2", true},    {"4294967295", true},
        {"23w14a", false}, {"1.20-pre1", false}, {"1.21 rc", false}, {"", false},
        {"1..2", false},   {".1", false},        {"1.", false},      {"4294967296", false},
        {"++1", false},    {"-1", false},        {"1.+", false},     {nullptr, false},
        {12, true},        {1.5, true},          {"١.٢", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(sources::is_numeric_version(c.value), c.numeric);
    }
}

} // namespace
