// meta:mcVersions with its cache and meta:loaderVersion's choice per loader.
#include <fmt/format.h>

#include "api/dispatch.h"
#include "sources_fixture.h"

namespace {

using namespace srctest;
using testkit::Reply;

// Sends the pair through api::dispatch instead of calling a picker directly, so the handling of
// the arguments is tested too. Both are Json because some cases pass a number where text is
// expected, such as loader 7 or mc 5.
api::CommandResult loader_version(const Json &loader, const Json &mc) {
    return api::dispatch("meta:loaderVersion", Json{{"loader", loader}, {"mc", mc}});
}

// The Fabric and Quilt services' entry shape.
Json meta_entry(const Json &version, const Json &stable) {
    // Only version and stable vary between the cases; the other members fill out the shape.
    Json loader = {{"separator", "."},
                   {"build", 1},
                   {"maven", "net.fabricmc:fabric-loader"},
                   {"version", version}};
    // A null stable leaves the member out, so a case can tell a missing flag from an explicit
    // false.
    if (!stable.is_null())
        loader["stable"] = stable;
    // The intermediary carries its own stable flag, here true for each entry. Reading the flag
    // from this object instead of loader would make the first entry win, and the case that expects
    // 0.15.11 would fail.
    return Json{{"loader", loader}, {"intermediary", {{"version", "1.20.1"}, {"stable", true}}}};
}

// Only 1.21.4 and 1.21 are expected from this list, in the order given. The last entry is left out
// because "Release" with a capital is not the exact type "release".
const Json kGameVersions = Json::parse(R"([
  {"version": "1.21.4", "version_type": "release", "date": "2024-12-03T10:12:57Z", "major": false},
  {"version": "1.21.4-rc1", "version_type": "snapshot", "date": "2024-11-25T13:31:08Z", "major": false},
  {"version": "24w46a", "version_type": "snapshot", "date": "2024-11-13T13:26:42Z", "major": false},
  {"version": "1.21", "version_type": "release", "date": "2024-06-13T08:24:03Z", "major": true},
  {"version": "b1.7.3", "version_type": "beta", "date": "2011-07-08T00:00:00Z", "major": false},
  {"version": "a1.2.6", "version_type": "alpha", "date": "2010-12-03T00:00:00Z", "major": false},
  {"version": "1.0", "version_type": "Release", "date": "2011-11-18T00:00:00Z", "major": true}
])");

TEST_F(SourcesTest, MinecraftReleasesAreCachedAfterASuccessOnly) {
    // The replies are served in order, one per request: the three 5xx replies go to the first
    // command and the list to the second.
    modrinth.route("/v2/tag/game_version", {Reply::with_status(500), Reply::with_status(502),
                                            Reply::with_status(503), json_reply(kGameVersions)});
    auto failed = api::dispatch("meta:mcVersions", Json());
    ASSERT_FALSE(failed.ok());
    // One command made three requests before it gave up. The failure must not be remembered, or
    // the loop below would never reach the fourth reply.
    EXPECT_EQ(modrinth.hits("/v2/tag/game_version"), 3u);

    // The first pass fetches the list; the second and third must give the same answer without a
    // request.
    for (int call = 0; call < 3; ++call) {
        auto r = api::dispatch("meta:mcVersions", Json());
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->dump(), R"(["1.21.4","1.21"])");
    }
    // 3 requests of the failed command + 1 of the first pass = 4.
    EXPECT_EQ(modrinth.hits("/v2/tag/game_version"), 4u)
        << "one fetch after the failure, then the cache";
}

// A reply that is valid JSON but not an array counts as a success with no versions, so unlike a
// failure it is cached. The test needs an empty cache at its start: a list kept from the test
// above would give two versions and no request.
TEST_F(SourcesTest, MinecraftAnswerThatIsNotAListCachesTheEmptyList) {
    modrinth.route("/v2/tag/game_version", json_reply(Json{{"versions", kGameVersions}}));
    for (int call = 0; call < 2; ++call) {
        auto r = api::dispatch("meta:mcVersions", Json());
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, Json::array());
    }
    EXPECT_EQ(modrinth.hits("/v2/tag/game_version"), 1u);
}

TEST_F(SourcesTest, FabricAndQuiltTakeTheFirstStableEntry) {
    // An error answer is a pattern whose {} takes the loader's display name, so one table serves
    // both loaders. The rows fix these rules: the first entry with a set flag wins, and the text
    // "yes" counts as set; with none set, the first entry is taken; a null version reads as "" and
    // the number 16 as "16"; an empty or non-array reply is an error.
    struct Case {
        Json entries;
        api::CommandResult answer;
    } cases[] = {
        {Json::array({meta_entry("0.16.1", false), meta_entry("0.16.0", false),
                      meta_entry("0.15.11", true), meta_entry("0.15.10", true)}),
         Json("0.15.11")},
        {Json::array({meta_entry("0.16.1", false), meta_entry("0.16.0", false)}), Json("0.16.1")},
        {Json::array({meta_entry("0.16.1", false), meta_entry("0.16.0", "yes")}), Json("0.16.0")},
        {Json::array({meta_entry("0.16.1", nullptr)}), Json("0.16.1")},
        {Json::array({meta_entry(nullptr, true)}), Json("")},
        {Json::array({meta_entry(16, true)}), Json("16")},
        {Json::array(), util::err("{} нет для Minecraft 1.20.1")},
        {Json{{"loader", "x"}}, util::err("{} нет для Minecraft 1.20.1")},
    };
    // Each tuple holds the loader argument, the name used in error texts and the request path. The
    // two services differ in their path version, v2 against v3.
    for (const auto &[loader, name, path] :
         {std::tuple{"fabric", "Fabric", "/fabric/v2/versions/loader/1.20.1"},
          std::tuple{"quilt", "Quilt", "/quilt/v3/versions/loader/1.20.1"}}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(loader) + " " + c.entries.dump());
            // Routing the same path again replaces the reply, while the hit count keeps growing
            // over the cases.
            meta.route(path, json_reply(c.entries));
            auto r = loader_version(loader, "1.20.1");
            if (c.answer.ok()) {
                ASSERT_TRUE(r.ok()) << r.error();
                EXPECT_EQ(*r, *c.answer);
            } else {
                ASSERT_FALSE(r.ok());
                // The pattern is only known at run time, so fmt::runtime is needed to get past the
                // compile-time format check.
                EXPECT_EQ(r.error(), fmt::format(fmt::runtime(c.answer.error()), name));
            }
        }
        // Eight cases must give eight hits per loader; a cached answer would lower the count and
        // also repeat the previous case's version.
        EXPECT_EQ(meta.hits(path), std::size(cases)) << "never cached";
    }
    // No route exists for 1.99, so the request ends in a 404. The error text names the public
    // address of the service and not the test server's path.
    auto missing = loader_version("fabric", "1.99");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "404: https://meta.fabricmc.net/v2/versions/loader/1.99");
    // The Minecraft version is one path segment.
    meta.route("/fabric/v2/versions/loader/1.20%20%2F..%2Fx",
               json_reply(Json::array({meta_entry("1", true)})));
    // The space arrives as %20 and each slash as %2F, while the dots stay. With raw slashes the
    // text would become several segments and miss the route above.
    auto odd = loader_version("fabric", "1.20 /../x");
    ASSERT_TRUE(odd.ok()) << odd.error();
    EXPECT_EQ(*odd, "1");
}

TEST_F(SourcesTest, ForgeTakesTheRecommendedPromotionThenTheLatest) {
    // One document serves all the cases, since its keys join the Minecraft version and the
    // promotion name.
    meta.route("/forge/net/minecraftforge/forge/promotions_slim.json",
               json_reply(Json::parse(
                   R"({"homepage": "https://files.minecraftforge.net/net/minecraftforge/forge/",
                 "promos": {"1.20.1-latest": "47.3.0", "1.20.1-recommended": "47.2.0",
                            "1.19.2-latest": "43.4.0", "1.18-recommended": 40, "1.18-latest": null}})")));
    // 1.20.1 has both promotions and takes the recommended 47.2.0; 1.19.2 has only a latest one.
    // For 1.18 the recommended value is a number and the latest is null, so neither is usable text
    // and the answer is an error.
    struct Case {
        const char *mc;
        api::CommandResult answer;
    } cases[] = {
        {"1.20.1", Json("47.2.0")},
        {"1.19.2", Json("43.4.0")},
        {"1.18", util::err("Forge нет для Minecraft 1.18")},
        {"", util::err("Forge нет для Minecraft ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mc);
        auto r = loader_version("forge", c.mc);
        // Comparing the two outcomes first makes the reads below valid: a value is read only when
        // both hold one, an error only when both hold one.
        ASSERT_EQ(r.ok(), c.answer.ok()) << (r.ok() ? r->dump() : r.error());
        if (r.ok())
            EXPECT_EQ(*r, *c.answer);
        else
            EXPECT_EQ(r.error(), c.answer.error());
    }
}

TEST_F(SourcesTest, NeoforgeTakesTheNewestStableReleaseWithThePrefix) {
    // The number 7 checks that an entry that is not text is passed over.
    meta.route("/neoforge/api/maven/versions/releases/net/neoforged/neoforge",
               json_reply(Json{{"isSnapshot", false},
                               {"versions",
                                {"20.4.0-beta", "20.4.80", "20.4.109", "20.4.237-alpha", "20.5.1",
                                 "21.0.1", "21.0.2-Beta", "21.1.194", "26.1.0.3", 7}}}));
    // For 1.20.4 the prefix is "20.4.": the -beta and -alpha entries drop out and 20.4.109 beats
    // 20.4.80, though plain text order would put it lower. The suffix match is case-sensitive, so
    // 21.0.2-Beta counts as a release and beats 21.0.1.
    struct Case {
        const char *mc;
        api::CommandResult answer;
    } cases[] = {
        {"1.20.4", Json("20.4.109")},
        {"1.21", Json("21.0.2-Beta")},
        {"1.21.1", Json("21.1.194")},
        {"26.1", Json("26.1.0.3")},
        {"1.19", util::err("NeoForge нет для Minecraft 1.19")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mc);
        auto r = loader_version("neoforge", c.mc);
        ASSERT_EQ(r.ok(), c.answer.ok()) << (r.ok() ? r->dump() : r.error());
        if (r.ok())
            EXPECT_EQ(*r, *c.answer);
        else
            EXPECT_EQ(r.error(), c.answer.error());
    }
    // The leading "1." is dropped and the rest becomes the prefix, with a closing dot that keeps
    // "20.4." from matching 20.40.x.
    EXPECT_EQ(sources::neoforge_prefix("1.20.4"), "20.4.");
    // A missing patch number counts as 0.
    EXPECT_EQ(sources::neoforge_prefix("1.21"), "21.0.");
    // A version that does not begin with "1." keeps all its numbers and gets a 0 for the missing
    // third one.
    EXPECT_EQ(sources::neoforge_prefix("26.1"), "26.1.0.");
    EXPECT_EQ(sources::neoforge_prefix("1"), "0.0.");
    // The text itself starts with the prefix, yet it is not a list of versions, so nothing is
    // picked.
    EXPECT_EQ(sources::pick_neoforge_version(Json("20.4.1"), "20.4."), std::nullopt);
}

TEST_F(SourcesTest, VanillaAndUnknownLoadersAskNothing) {
    // Vanilla answers "" even when mc is a number, so mc does not matter there. Loader names are
    // exact, hence "Forge" is unknown, and a loader that is not text is reported with an empty
    // name.
    struct Case {
        Json loader, mc;
        api::CommandResult answer;
    } cases[] = {
        {"vanilla", "1.20.1", Json("")},
        {"vanilla", 5, Json("")},
        {"Forge", "1.20.1", util::err("Неизвестный загрузчик: Forge")},
        {"", "1.20.1", util::err("Неизвестный загрузчик: ")},
        {7, "1.20.1", util::err("Неизвестный загрузчик: ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.loader.dump());
        auto r = loader_version(c.loader, c.mc);
        ASSERT_EQ(r.ok(), c.answer.ok());
        if (r.ok())
            EXPECT_EQ(*r, *c.answer);
        else
            EXPECT_EQ(r.error(), c.answer.error());
    }
    // Checked once after the loop, so it covers each case above.
    EXPECT_TRUE(meta.requests().empty());
}

} // namespace
