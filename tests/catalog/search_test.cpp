// "mods:search" over Modrinth, CurseForge and the own list.
#include <fmt/format.h>

#include "catalog_fixture.h"
#include "sources/catalog.h"

namespace {

using namespace cattest;

// Returns keys in stored order, so comparing with the lists below checks the order of the fields
// as well as their presence.
std::vector<std::string> keys(const Json &object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.push_back(it.key());
    return out;
}

// Expected fields of a page and of an item. The three sources are held to the same lists, so a
// change to one answer's shape has to be made in the others too.
const std::vector<std::string> kPageKeys = {"total", "items", "mc", "loader", "pageSize"};
const std::vector<std::string> kItemKeys = {"id",        "name", "summary", "icon",     "author",
                                            "downloads", "url",  "inPack",  "installed"};

class Search : public CatalogTest {
  protected:
    // The body is filler: the installed mark is looked up by the record's key, so the pack and the
    // key are what matter here.
    static void add_record(const std::string &pack, const std::string &key) {
        catalog::store_user_mod(pack, key, Json{{"source", "x"}, {"fileName", "x.jar"}});
    }
};

TEST_F(Search, ModrinthAsksForTheLoaderVersionAndModsAndMarksThePacksOwn) {
    modrinth.route("/v2/search", json_reply(fixture_json("modrinth_api_v2_search.json")));
    add_record("fab", "modrinth:YL57xq9U");
    Json page =
        run("mods:search",
            Json{{"packId", "fab"}, {"query", " sodium "}, {"offset", 40}, {"source", "modrinth"}});
    ASSERT_EQ(modrinth.requests("/v2/search").size(), 1u);
    // The spaces around the query are gone. Decoded, facets is
    // [["categories:fabric"],["versions:1.20.1"],["project_type:mod"]]; Modrinth joins separate
    // inner lists with AND, so a hit must satisfy all three. With a query the order is by
    // relevance.
    EXPECT_EQ(modrinth.requests("/v2/search")[0].query,
              "query=sodium&facets=%5B%5B%22categories%3Afabric%22%5D%2C%5B%22versions%3A1.20.1%22"
              "%5D%2C%5B%22project_type%3Amod%22%5D%5D&limit=20&offset=40&index=relevance");
    EXPECT_EQ(keys(page), kPageKeys);
    EXPECT_EQ(page["total"], 13560);
    EXPECT_EQ(page["mc"], "1.20.1");
    EXPECT_EQ(page["loader"], "fabric");
    EXPECT_EQ(page["pageSize"], 20);
    ASSERT_EQ(page["items"].size(), 3u);
    const Json &sodium = page["items"][1];
    EXPECT_EQ(keys(sodium), kItemKeys);
    EXPECT_EQ(sodium["id"], "AANobbMI");
    EXPECT_EQ(sodium["name"], "Sodium");
    EXPECT_EQ(sodium["url"], "https://modrinth.com/mod/sodium");
    EXPECT_EQ(sodium["inPack"], true); // the curated pack ships its CDN file
    // inPack and installed are separate marks: a file the pack ships has no player's record and so
    // is not installed.
    EXPECT_EQ(sodium["installed"], false);
    EXPECT_EQ(page["items"][0]["inPack"], false);
    // The third hit is the project recorded at the start of the test.
    EXPECT_EQ(page["items"][2]["installed"], true);
}

TEST_F(Search, AQueryOfWhiteSpaceSortsByDownloadsAndABadOffsetIsZero) {
    // hits is text instead of a list and there is no total, so the answer must become an empty
    // page rather than an error.
    modrinth.route("/v2/search", json_reply(Json{{"hits", "none"}}));
    // A negative number, a fraction, a number given as text and null: none is a usable offset, and
    // each request below goes out with offset=0.
    for (const Json &offset : {Json(-5), Json(2.5), Json("20"), Json()}) {
        // The query includes a no-break space, so trimming has to cover more than ASCII blanks.
        // What is left is empty, which switches the order to downloads.
        Json page = run("mods:search", Json{{"packId", "frg"},
                                            {"query", " \u00a0\t"},
                                            {"offset", offset},
                                            {"source", "modrinth"}});
        EXPECT_EQ(page["total"], 0);
        EXPECT_EQ(page["items"], Json::array());
    }
    for (const auto &r : modrinth.requests("/v2/search"))
        EXPECT_EQ(r.query, "query=&facets=%5B%5B%22categories%3Aforge%22%5D%2C%5B%22versions%3A1."
                           "20.1%22%5D%2C%5B%22project_type%3Amod%22%5D%5D&limit=20&offset=0&"
                           "index=downloads");
}

TEST_F(Search, CurseforgeRequestTotalCapAndRecordKeysBySourceText) {
    set_key(kCfKey);
    Json answer = fixture_json("curseforge_api_v1_search_mods.json");
    // Far above what can be paged through: the total comes back as 9980, which with one more page
    // of 20 makes 10000.
    answer["pagination"]["totalCount"] = 25000;
    curseforge.search(answer);
    // Two projects of the same answer are recorded under different source prefixes, so each
    // request below can match at most one of them.
    add_record("frg", "curseforge:420561");
    add_record("frg", "zelto-dep:278568");

    Json page = run("mods:search", Json{{"packId", "frg"}, {"query", "mc logs"}, {"source", "cf"}});
    // The space in the query is sent as %20, the missing offset becomes index=0, and sortField is
    // 1 because there is a query.
    EXPECT_EQ(curseforge.targets().back(),
              "/v1/mods/search?gameId=432&classId=6&searchFilter=mc%20logs&gameVersion=1.20.1"
              "&modLoaderType=1&sortField=1&sortOrder=desc&pageSize=20&index=0");
    EXPECT_EQ(keys(page), kPageKeys);
    EXPECT_EQ(page["total"], 9980);
    ASSERT_EQ(page["items"].size(), 2u);
    const Json &first = page["items"][0];
    EXPECT_EQ(keys(first), kItemKeys);
    // CurseForge ids stay numbers in an item, unlike the text ids of Modrinth.
    EXPECT_EQ(first["id"], 420561);
    EXPECT_EQ(first["author"], "Aternos");
    EXPECT_EQ(first["downloads"], 494489);
    EXPECT_EQ(first["url"], "https://www.curseforge.com/minecraft/mc-mods/mclo-gs");
    EXPECT_EQ(first["icon"], "https://media.forgecdn.net/avatars/thumbnails/1659/426/256/256/"
                             "639057208443929348.png");
    EXPECT_EQ(first["inPack"], false);
    // Records are looked up under the source text of the request: "cf" matches neither.
    EXPECT_EQ(first["installed"], false);

    page = run("mods:search", Json{{"packId", "frg"}, {"source", "curseforge"}});
    // Without a query sortField changes from 1 to 2.
    EXPECT_TRUE(curseforge.targets().back().find("&sortField=2&") != std::string::npos);
    EXPECT_EQ(page["items"][0]["installed"], true);
    EXPECT_EQ(page["items"][1]["installed"], false);

    // This source also gets CurseForge's answer, but its records are looked up under its own
    // prefix, so now the second item is the installed one.
    page = run("mods:search", Json{{"packId", "frg"}, {"source", "zelto-dep"}});
    EXPECT_EQ(page["items"][0]["installed"], false);
    EXPECT_EQ(page["items"][1]["installed"], true);

    // A reported total that is no count gives 0; an author list that is empty gives null.
    answer["pagination"]["totalCount"] = -1;
    answer["data"][0]["authors"] = Json::array();
    curseforge.search(answer);
    page = run("mods:search", Json{{"packId", "frg"}, {"source", "curseforge"}});
    EXPECT_EQ(page["total"], 0);
    EXPECT_TRUE(page["items"][0]["author"].is_null());
}

// The missing key is noticed before any request is made, and the error is the shared key text.
TEST_F(Search, CurseforgeWithoutAKeySendsNothing) {
    EXPECT_EQ(fails("mods:search", Json{{"packId", "frg"}, {"source", "curseforge"}}),
              sources::kCurseforgeKeyText);
    EXPECT_EQ(curseforge.count(), 0u);
}

// An own-list entry with one file whose gameVersions mix the game version and the loader. By
// default it fits the fabric pack; a test passes other versions to make it unfit.
Json own_mod(const std::string &id, const std::string &name, const std::string &summary,
             const Json &versions = Json::array({"1.20.1", "Fabric"})) {
    return Json{{"id", id},
                {"name", name},
                {"summary", summary},
                {"icon", "https://zelto.su/i/" + id + ".png"},
                {"downloads", 7},
                {"url", "https://zelto.su/m/" + id},
                {"files", Json::array({Json{{"fileName", id + "-1.0.jar"},
                                            {"url", "https://zelto.su/f/" + id + ".jar"},
                                            {"gameVersions", versions}}})}};
}

// Both query words must be found, in any order and letter case, Cyrillic included. For jei the
// first is in the name and the second in the summary. forge-only has the words but the wrong
// loader, other fits but lacks the words, and the last entry has no files.
TEST_F(Search, OwnListMatchesAcrossNameAndSummaryAndMarksFilesInTheFolder) {
    Json jei = own_mod("jei", "Просто Предметы", "Показывает рецепты");
    // The item shows this text in place of summary. The word "показывает" occurs in summary alone,
    // so the search must still read that field.
    jei["summary_ru"] = "Рецепты и предметы";
    own_list(Json::array(
        {own_mod("forge-only", "Просто Предметы", "Показывает", Json::array({"1.20.1", "Forge"})),
         jei, own_mod("other", "Другое", "Ничего"),
         Json{{"id", "empty"}, {"files", Json::array()}}}));
    // The folder holds the listed file in another letter case, and it still has to count as
    // present.
    put_mod_file("JEI-1.0.JAR");

    Json page =
        run("mods:search",
            Json{{"packId", "fab"}, {"query", "  ПРЕДМЕТЫ показывает "}, {"source", "zelto"}});
    EXPECT_EQ(keys(page), kPageKeys);
    EXPECT_EQ(page["total"], 1);
    ASSERT_EQ(page["items"].size(), 1u);
    Json item = page["items"][0];
    EXPECT_EQ(keys(item), kItemKeys);
    EXPECT_EQ(item["id"], "jei");
    EXPECT_EQ(item["summary"], "Рецепты и предметы");
    EXPECT_EQ(item["author"], "Zelto");
    EXPECT_EQ(item["url"], "https://zelto.su/m/jei");
    EXPECT_EQ(item["inPack"], true);
    EXPECT_EQ(item["installed"], false);

    // Added by the player from the own list: installed, not the pack's own.
    add_record("fab", "zelto:jei");
    item = run("mods:search", Json{{"packId", "fab"}, {"source", "zelto"}})["items"][0];
    EXPECT_EQ(item["id"], "jei");
    EXPECT_EQ(item["inPack"], false);
    EXPECT_EQ(item["installed"], true);
    // Two searches cost one request for the list, so the second one reused what the first had
    // loaded.
    EXPECT_EQ(site.hits(kModsPath), 1u);
}

// 41 fitting mods at 20 per page: offset 0 gives a full page, 40 leaves one item, and 60 lies past
// the end and gives an empty page whose total is still 41.
TEST_F(Search, OwnListPagesFromTheOffset) {
    // Placed first on purpose: if the offset or the total were taken before filtering, the first
    // page would not start at m00 and the total would be 42.
    Json mods = Json::array({own_mod("unfit", "Мод", "", Json::array({"1.19.2", "Fabric"}))});
    // The two-digit padding makes the id equal the position among fitting mods, m00 to m40.
    for (int i = 0; i < 41; ++i)
        mods.push_back(own_mod(fmt::format("m{:02}", i), "Мод", "полезный"));
    own_list(mods);
    const std::vector<std::tuple<int, size_t, std::string>> cases = {
        {0, 20, "m00"}, {40, 1, "m40"}, {60, 0, ""}};
    for (const auto &[offset, count, first] : cases) {
        Json page =
            run("mods:search",
                Json{{"packId", "fab"}, {"query", "мод"}, {"offset", offset}, {"source", "zelto"}});
        EXPECT_EQ(page["total"], 41) << offset;
        ASSERT_EQ(page["items"].size(), count) << offset;
        // An empty page has no first item to look at.
        if (count) {
            EXPECT_EQ(page["items"][0]["id"], first);
        }
    }
}

} // namespace
