// "assets:search" and "assets:install": resource packs and shaders from Modrinth.
#include "catalog_fixture.h"

namespace {

using namespace cattest;

class Assets : public CatalogTest {
  protected:
    // InstallRefusals calls this repeatedly with the same id and relies on the latest list taking
    // the place of the one before. The id given here has to be the one passed to install(), which
    // falls back to "P".
    void versions(const std::string &id, const Json &list) {
        modrinth.route("/v2/project/" + id + "/version", json_reply(list));
    }
    // The wanted file stands second and carries the primary flag, behind an unflagged decoy. For
    // "s1.zip" the list is s1.zip.txt with the address "x", then s1.zip with its hosted address.
    // Code that simply took the first file would answer with the wrong name, so each install test
    // also checks the choice of the primary file.
    Json version(const char *type, const std::string &name, const std::string &bytes) {
        return Json{{"version_type", type},
                    {"files", Json::array({Json{{"filename", name + ".txt"}, {"url", "x"}},
                                           Json{{"filename", name},
                                                {"primary", true},
                                                {"url", host_file(name, bytes)}}})}};
    }
    // The kind is a Json and not a string so that a refusal case can pass null for it.
    static Json install(const Json &kind, const std::string &id = "P") {
        return Json{{"packId", "van"}, {"kind", kind}, {"id", id}};
    }
};

TEST_F(Assets, SearchesTheKindForThePacksVersionAlsoInAVanillaPack) {
    Json answer = fixture_json("modrinth_api_v2_search.json");
    modrinth.route("/v2/search", json_reply(answer));
    Json page = run("assets:search",
                    Json{{"packId", "van"}, {"query", "glow"}, {"kind", "shader"}, {"offset", 20}});
    // Decoded, the facets are [["project_type:shader"],["versions:1.20.1"]], so the kind and the
    // pack's Minecraft version both narrow the search. The offset of 20 is passed on as given, and
    // a query with text in it sorts by relevance.
    EXPECT_EQ(modrinth.requests("/v2/search").back().query,
              "query=glow&facets=%5B%5B%22project_type%3Ashader%22%5D%2C%5B%22versions%3A1.20.1%22%"
              "5D%5D&limit=20&offset=20&index=relevance");
    // The keys are collected in iteration order and compared as a vector, so the order of the
    // page's fields is checked along with their presence.
    std::vector<std::string> keys;
    for (auto it = page.begin(); it != page.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"total", "pageSize", "mc", "items"}));
    EXPECT_EQ(page["total"], 13560);
    EXPECT_EQ(page["mc"], "1.20.1");
    ASSERT_EQ(page["items"].size(), 3u);
    // Comparing dumps makes the order of the fields count too. The hit's description comes back as
    // summary and its icon_url as icon. The kind in the link is the one searched for: the second
    // search below gets /resourcepack/ in the same place.
    EXPECT_EQ(page["items"][2].dump(), Json({{"id", "YL57xq9U"},
                                             {"name", "Iris Shaders"},
                                             {"summary", answer["hits"][2]["description"]},
                                             {"icon", answer["hits"][2]["icon_url"]},
                                             {"author", answer["hits"][2]["author"]},
                                             {"downloads", answer["hits"][2]["downloads"]},
                                             {"url", "https://modrinth.com/shader/iris"}})
                                           .dump());

    // Any other kind searches resource packs; spaces sort by downloads; no total is null.
    answer.erase("total_hits");
    modrinth.route("/v2/search", json_reply(answer));
    page =
        run("assets:search", Json{{"packId", "van"}, {"query", "  "}, {"kind", "resourcepacks"}});
    // The word "resourcepacks" is not a kind that installing accepts, yet searching takes it and
    // asks for resourcepack. The query of two spaces is sent empty, and the offset left out of the
    // arguments becomes 0.
    EXPECT_EQ(modrinth.requests("/v2/search").back().query,
              "query=&facets=%5B%5B%22project_type%3Aresourcepack%22%5D%2C%5B%22versions%3A1.20.1%"
              "22%5D%5D&limit=20&offset=0&index=downloads");
    EXPECT_TRUE(page["total"].is_null());
    EXPECT_EQ(page["items"][0]["url"], "https://modrinth.com/resourcepack/fabric-api");

    EXPECT_EQ(fails("assets:search", Json{{"packId", "absent"}}), "Сначала выберите сборку");
}

TEST_F(Assets, InstallsTheReleaseOrElseTheFirstVersionIntoTheKindsFolder) {
    // The beta comes first, so position and release type disagree: taking the first entry would
    // give p-beta.zip, and the expected p.zip can only come from looking at version_type.
    versions("P", Json::array({version("beta", "p-beta.zip", "beta"),
                               version("release", "p.zip", "release")}));
    EXPECT_EQ(run("assets:install", install("resourcepack")), "p.zip");
    // Only the game version is asked for. A mod install also sends a loaders filter, which has no
    // place here because the vanilla pack can take these files too.
    EXPECT_EQ(modrinth.requests("/v2/project/P/version")[0].query,
              "game_versions=%5B%221.20.1%22%5D");
    EXPECT_EQ(testkit::read_all(store::game_dir() / "van" / "resourcepacks" / "p.zip"), "release");
    // Again: downloaded anew over the same file.
    files.route("/f/p.zip", Reply::ok("release 2"));
    // The name is answered again although the file is already there. That differs from
    // "mods:install", which reports nothing installed when the mod's file lies in the folder.
    EXPECT_EQ(run("assets:install", install("resourcepack")), "p.zip");
    EXPECT_EQ(testkit::read_all(store::game_dir() / "van" / "resourcepacks" / "p.zip"),
              "release 2");

    versions("S",
             Json::array({version("beta", "s1.zip", "one"), version("alpha", "s2.zip", "two")}));
    // Neither entry is a release, so the first in the list wins. The kind decides the folder:
    // shader goes to shaderpacks, as resourcepack went to resourcepacks above.
    EXPECT_EQ(run("assets:install", install("shader", "S")), "s1.zip");
    EXPECT_EQ(testkit::read_all(store::game_dir() / "van" / "shaderpacks" / "s1.zip"), "one");
}

// Two links at two levels are treated differently. The linked shaderpacks folder is followed,
// while the link standing under the file's own name is replaced by a real file.
TEST_F(Assets, InstallsIntoALinkedFolderAndReplacesAFileLink) {
    const fs::path shared = env.root() / "shared shaders";
    fs::create_directories(shared);
    testkit::write_all(env.root() / "elsewhere.zip", "mine");
    fs::create_symlink(env.root() / "elsewhere.zip", shared / "s1.zip");
    // The pack's folder has to exist before a link can be made inside it, and shaderpacks itself
    // must not, or creating the link would fail.
    fs::create_directories(store::game_dir() / "van");
    fs::create_directory_symlink(shared, store::game_dir() / "van" / "shaderpacks");
    versions("S", Json::array({version("release", "s1.zip", "one")}));
    EXPECT_EQ(run("assets:install", install("shader", "S")), "s1.zip");
    // Reading "one" back is not enough, since a write through the link would read the same. Only
    // together with the link being gone and elsewhere.zip still holding "mine" does it show a
    // replacement.
    EXPECT_FALSE(fs::is_symlink(shared / "s1.zip"));
    EXPECT_EQ(testkit::read_all(shared / "s1.zip"), "one");
    EXPECT_EQ(testkit::read_all(env.root() / "elsewhere.zip"), "mine");
    EXPECT_TRUE(fs::is_symlink(store::game_dir() / "van" / "shaderpacks"));
}

TEST_F(Assets, InstallRefusals) {
    // The entry has no address, because the name is expected to be refused before a download is
    // tried. The name is a Json so that null can be passed.
    const auto one_file = [](const Json &name) {
        return Json::array({Json{{"version_type", "release"},
                                 {"files", Json::array({Json{{"filename", name}}})}}});
    };
    struct Case {
        Json args;
        Json versions;
        std::string error;
    };
    // The first rows also fix the order of the checks. With an empty version list, an unknown kind
    // or an absent pack still gets its own message and not the one about no version, so both are
    // looked at before the list is judged.
    const std::vector<Case> cases = {
        {install("resourcepacks"), Json::array(), "Неизвестный тип"},
        {install(Json()), Json::array(), "Неизвестный тип"},
        {Json{{"packId", "absent"}, {"kind", "shader"}, {"id", "P"}}, Json::array(),
         "Сначала выберите сборку"},
        {install("shader"), Json::array(), "Нет версии для Minecraft 1.20.1"},
        {install("shader"), Json::array({Json{{"files", Json::array()}}}), "У версии нет файла"},
        {install("shader"), one_file("../../evil.zip"), "Неверное имя файла"},
        {install("shader"), one_file("a\\evil.zip"), "Неверное имя файла"},
        {install("shader"), one_file("c:evil.zip"), "Неверное имя файла"},
        {install("shader"), one_file(Json()), "Неверное имя файла"},
        {install("shader"), one_file("evil.zip.part"), "Неверное имя файла"},
    };
    for (const Case &c : cases) {
        versions("P", c.versions);
        EXPECT_EQ(fails("assets:install", c.args), c.error) << c.args << " " << c.versions;
    }
    // Checked once after all the rows: a refusal comes before a file is requested and before the
    // target folder is created. The folder check has meaning because nothing in this test makes
    // shaderpacks.
    EXPECT_TRUE(files.requests().empty());
    EXPECT_FALSE(fs::exists(store::game_dir() / "van" / "shaderpacks"));
}

} // namespace
