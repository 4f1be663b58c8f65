// The pack context, the own mod list with its cache, and the own list's file choice.
#include <fmt/format.h>

#include "catalog/context.h"
#include "catalog_fixture.h"

namespace {

using namespace cattest;

class Context : public CatalogTest {};

TEST_F(Context, RefusesPacksThatCannotTakeModsForEverySource) {
    // The two added packs each lack one half of what a mod needs: "nomc" has an empty Minecraft
    // version, "noloader" an empty loader object. They must be in `packs` before serve_packs() is
    // called.
    packs.push_back(curated_pack("nomc", "", Json{{"type", "forge"}}));
    packs.push_back(curated_pack("noloader", "1.20.1", Json::object()));
    serve_packs();
    const std::string no_mods = "В эту сборку нельзя ставить моды";
    // There are two kinds of refusal. A pack that is known but lacks a version or loader gets
    // `no_mods`. An id that names no pack, which includes an empty one, null and "../fab", gets
    // the request to choose a pack first.
    const std::vector<std::pair<Json, std::string>> cases = {
        {"van", no_mods},
        {"nomc", no_mods},
        {"noloader", no_mods},
        {"absent", "Сначала выберите сборку"},
        {"", "Сначала выберите сборку"},
        {"../fab", "Сначала выберите сборку"},
        {Json(), "Сначала выберите сборку"},
    };
    // Seven packs times three sources give 21 searches. The message depends on the pack alone, so
    // the pack has to be judged before anything specific to the source is.
    for (const auto &[pack, message] : cases)
        for (const char *source : {"modrinth", "zelto", "curseforge"})
            EXPECT_EQ(fails("mods:search", Json{{"packId", pack}, {"source", source}}), message)
                << pack << " " << source;
    // The three counts are unsigned, so a sum of 0 means that no catalogue was asked, neither
    // Modrinth, CurseForge nor the own list.
    EXPECT_EQ(modrinth.requests().size() + curseforge.count() + site.hits(kModsPath), 0u);
}

TEST_F(Context, ReadsShippedModrinthProjectsAndTheModsFolder) {
    // The id is what follows "cdn.modrinth.com/data/" wherever that text stands, up to the next
    // slash or the end, with its letter case kept. So the mirror address yields Q9, and where the
    // text occurs twice the first one wins, P1 and not P2. Another host or a number yields no id
    // and is no error.
    const std::vector<std::pair<Json, std::string>> urls = {
        {cdn_url("AANobbMI"), "AANobbMI"},
        {"https://cdn.modrinth.com/data/MiXeD", "MiXeD"},
        {"https://cdn.modrinth.com/data/P1cdn.modrinth.com/data/P2/x.jar", "P1"},
        {"https://mirror.example/cdn.modrinth.com/data/Q9/v/q.jar", "Q9"},
        {"https://example.com/data/NotThis/a.jar", ""},
        {42, ""},
    };
    Json files = Json::array();
    std::set<std::string> expected;
    for (const auto &[url, id] : urls) {
        // Every entry has the same path, so only the address can tell the expected ids apart.
        files.push_back(Json{{"path", "mods/x.jar"}, {"url", url}});
        if (!id.empty())
            expected.insert(id);
    }
    packs[1] = curated_pack("frg", "1.20.1", Json{{"type", "forge"}}, files);
    serve_packs();
    // The Cyrillic name shows that lower-casing goes beyond ASCII: "Мод.JAR" has to become
    // "мод.jar". The switched-off file keeps its .disabled suffix in the set of names.
    put_mod_file("Мод.JAR", "x", "frg");
    put_mod_file("Lib.jar.disabled", "x", "frg");
    fs::create_directories(mods_dir("frg") / "Folder.JAR"); // no mod file, whatever its name

    auto ctx = catalog::load_pack_context("frg");
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    EXPECT_EQ(ctx->modrinthIds, expected);
    EXPECT_EQ(ctx->modsDirNames, (std::set<std::string>{"мод.jar", "lib.jar.disabled"}));
    EXPECT_EQ(ctx->minecraft, "1.20.1");
    EXPECT_EQ(ctx->loader, "forge");
    EXPECT_EQ(ctx->modsDir, store::game_dir() / "frg" / "mods");
    // A pack without a mods folder has no names, and that is no failure.
    auto fab = catalog::load_pack_context("fab");
    ASSERT_TRUE(fab.ok());
    EXPECT_TRUE(fab->modsDirNames.empty());
}

TEST_F(Context, OwnListIsCachedForFiveMinutesAndNeverServedStaleAfterAFailure) {
    own_list(Json::array({Json{{"id", "a"}, {"files", Json::array()}}}));
    ASSERT_TRUE(catalog::fetch_own_catalog().ok());
    ASSERT_TRUE(catalog::fetch_own_catalog().ok());
    // Two fetches, one request: the second was answered from the cache. The check is an ASSERT
    // because the counts further down build on this 1.
    ASSERT_EQ(site.hits(kModsPath), 1u);
    // The address is the pack list's folder with a cache-busting time.
    const auto first = site.requests(kModsPath).front();
    EXPECT_TRUE(first.query.starts_with("t=")) << first.query;

    // The ages add up, in milliseconds. After 299000 the list is 299 seconds old, one short of
    // five minutes, and still served. Another 2000 make it 301 seconds, and the next fetch has to
    // go to the site.
    catalog::testing::age_own_catalog(299000);
    ASSERT_TRUE(catalog::fetch_own_catalog().ok());
    EXPECT_EQ(site.hits(kModsPath), 1u);

    catalog::testing::age_own_catalog(2000);
    // The site now fails while an expired list is still known. The fetch must report the failure
    // and not fall back on the old list.
    site.route(kModsPath, Reply::with_status(404));
    auto stale = catalog::fetch_own_catalog();
    EXPECT_FALSE(stale.ok());
    // At least one new request is needed. The exact number is left open, so repeated attempts
    // after a failure do not break the test.
    EXPECT_GE(site.hits(kModsPath), 2u);
}

TEST_F(Context, OwnListWithAnEntryLackingFilesIsRefusedAndNotCached) {
    // One entry without `files` is enough to refuse the whole list, the good entry "a" included.
    // An empty `files` array is accepted, as the next list shows.
    own_list(Json::array({Json{{"id", "a"}, {"files", Json::array()}}, Json{{"id", "b"}}}));
    auto got = catalog::fetch_own_catalog();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "Каталог модов Zelto на сайте ещё не обновлён");
    own_list(Json::array({Json{{"id", "a"}, {"files", Json::array()}}}));
    ASSERT_TRUE(catalog::fetch_own_catalog().ok());
    // Two requests for two fetches: the refused list was not kept, otherwise the second fetch
    // would have been answered without asking the site.
    EXPECT_EQ(site.hits(kModsPath), 2u);
    // A document that is no list is kept and read as an empty list.
    catalog::testing::reset_own_catalog();
    own_list(Json{{"not", "a list"}});
    auto odd = catalog::fetch_own_catalog();
    ASSERT_TRUE(odd.ok());
    EXPECT_TRUE(odd->is_object());
}

TEST_F(Context, OwnListOfARawFileHostPackListComesFromThePagesSite) {
    testkit::FakeServer pages;
    // Both addresses are written together, so the ordinary site stays redirected to its fake while
    // the pages site gets one of its own. The reload has to follow the writing and come before the
    // fetch.
    testkit::write_endpoints(env.root(),
                             {{kSite, site.url("/")},
                              {"https://zelto-launcher.github.io/zelto/", pages.url("/pages/")}});
    net::reload_endpoints_for_tests();
    // Neither the owner nor the file name in this address reaches the request: for someone/else
    // and list.json the fetch still goes to the zelto pages site and asks for mods.json.
    store::set_settings(
        Json{{"manifestUrl", "https://raw.githubusercontent.com/someone/else/main/list.json"}});
    pages.route("/pages/mods.json", json_reply(Json::array()));
    ASSERT_TRUE(catalog::fetch_own_catalog().ok());
    EXPECT_EQ(pages.hits("/pages/mods.json"), 1u);
}

Json own_file(const Json &versions, const Json &release, const std::string &date,
              const std::string &name) {
    // A null release type leaves the key out of the file altogether, which is different from a key
    // holding null.
    Json f{{"fileName", name}, {"gameVersions", versions}, {"date", date}};
    if (!release.is_null())
        f["releaseType"] = release;
    return f;
}

TEST_F(Context, PicksTheMostStableLatestFileForVersionAndLoader) {
    // The base that each case copies; only the loader changes from case to case, so the version
    // stays 1.20.1 throughout.
    const catalog::PackContext fabric{.packId = "fab", .minecraft = "1.20.1", .loader = "fabric"};
    const Json fits = Json::array({"1.20.1", "Fabric"});
    struct Case {
        const char *what;
        Json files;
        std::string loader;
        std::string expected; // "" for none
    };
    // Release type comes before date: type 1 beats the beta of type 2 although the beta is from
    // May, and between the two of type 1, March beats January. In the second case the text "1"
    // goes ahead of the numbers 0 and -1, and the later date of 0 does not help it. When
    // everything is equal the first in the list stays first.
    const std::vector<Case> cases = {
        {"stable before newer beta",
         Json::array({own_file(fits, 2, "2024-05-01", "beta"),
                      own_file(fits, 1, "2024-01-01", "old"),
                      own_file(fits, 1, "2024-03-01", "new")}),
         "fabric", "new"},
        {"an unknown release type first",
         Json::array({own_file(fits, 0, "2024-01-01", "zero"),
                      own_file(fits, "1", "2023-01-01", "text"),
                      own_file(fits, -1, "2022-01-01", "negative")}),
         "fabric", "text"},
        {"equal files keep their order",
         Json::array({own_file(fits, 1, "d", "first"), own_file(fits, 1, "d", "second")}), "fabric",
         "first"},
        {"version and loader both needed, exact case",
         Json::array({own_file(Json::array({"1.20.1"}), 1, "a", "no loader"),
                      own_file(Json::array({"1.20", "Fabric"}), 1, "a", "other mc"),
                      own_file(Json::array({"1.20.1", "fabric"}), 1, "a", "lower case")}),
         "fabric", ""},
        {"an unknown loader is read as Quilt",
         Json::array({own_file(Json::array({"1.20.1", "Quilt"}), 1, "a", "quilt")}), "liteloader",
         "quilt"},
        {"NeoForge",
         Json::array({own_file(Json::array({"1.20.1", "Forge"}), 1, "a", "forge"),
                      own_file(Json::array({"1.20.1", "NeoForge"}), 1, "a", "neo")}),
         "neoforge", "neo"},
        {"files not a list", Json("nope"), "fabric", ""},
    };
    for (const Case &c : cases) {
        catalog::PackContext ctx = fabric;
        ctx.loader = c.loader;
        // No fitting file is an empty result and no error, and this also holds when `files` is not
        // a list. The check turns it into "" so that one comparison serves both outcomes.
        auto got = catalog::pick_catalog_file(Json{{"id", "m"}, {"files", c.files}}, ctx);
        EXPECT_EQ(got ? util::str(*got, "fileName") : "", c.expected) << c.what;
    }
}

TEST(CatalogText, LowerCasingTrimmingAndKeys) {
    // The last Σ becomes ς and the first σ, so the lower-casing knows the form used at the end of
    // a word. The ß is already lower case and stays one letter.
    EXPECT_EQ(catalog::lower_text("ÄÖ МОД Straße ΣΑΣ"), "äö мод straße σας");
    // Trimming covers Unicode spaces such as the no-break space U+00A0 and the ideographic space
    // U+3000, not just blanks and tabs. The space between the two words stays.
    EXPECT_EQ(catalog::trim_text("\u00a0\u3000 ищу мод\t\u2003"), "ищу мод");
    EXPECT_EQ(catalog::trim_text(" \u00a0 "), "");
    // A number and its text give the same key. Records can therefore be found whichever form of
    // the id a command carries. A null id leaves nothing after the colon.
    EXPECT_EQ(catalog::mod_key("curseforge", Json(238222)), "curseforge:238222");
    EXPECT_EQ(catalog::mod_key("curseforge", Json("238222")), "curseforge:238222");
    EXPECT_EQ(catalog::mod_key("x", Json()), "x:");
    EXPECT_EQ(catalog::curseforge_loader_type("forge"), 1);
    EXPECT_EQ(catalog::curseforge_loader_type("fabric"), 4);
    EXPECT_EQ(catalog::curseforge_loader_type("quilt"), 5);
    EXPECT_EQ(catalog::curseforge_loader_type("neoforge"), 6);
    EXPECT_EQ(catalog::curseforge_loader_type("other"), 6);
}

} // namespace
