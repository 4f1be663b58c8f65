// Modrinth, CurseForge and archive packs as list entries, the CurseForge gateway and the loader
// readers of archive indexes.
#include <sys/stat.h>

#include "packs/tool.h"
#include "sources/catalog.h"
#include "sources_fixture.h"

namespace {

using namespace srctest;
using testkit::Reply;

// Lists member names in the order the object iterates them. The tests compare this list with a
// fixed sequence, so they check the order in which keys were written as well as their presence.
std::vector<std::string> keys(const Json &object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.push_back(it.key());
    return out;
}

// A fixed precedence picks the loader, not the order of the keys in the index: forge wins although
// quilt-loader stands before it, and neoforge wins although fabric-loader does. A value that is
// not a string does not count, so {"forge": 47, "quilt-loader": "0.26"} falls through to quilt.
// With no usable loader key, or with dependencies that are not an object, the answer is vanilla
// with an empty version.
TEST(LoaderReaders, MrpackDependenciesInTheirOrder) {
    struct Case {
        const char *deps;
        const char *loader;
    } cases[] = {
        {R"({"minecraft": "1.20.1", "fabric-loader": "0.15.7"})",
         R"({"type":"fabric","version":"0.15.7"})"},
        {R"({"quilt-loader": "0.26", "forge": "47.2.0"})",
         R"({"type":"forge","version":"47.2.0"})"},
        {R"({"fabric-loader": "1", "neoforge": "21.1.1"})",
         R"({"type":"neoforge","version":"21.1.1"})"},
        {R"({"forge": 47, "quilt-loader": "0.26"})", R"({"type":"quilt","version":"0.26"})"},
        {R"({"minecraft": "1.20.1"})", R"({"type":"vanilla","version":""})"},
        {R"("not an object")", R"({"type":"vanilla","version":""})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.deps);
        // Comparing dumped text pins the key order and the value types too: a version given as a
        // number, or "version" ahead of "type", would fail.
        EXPECT_EQ(sources::read_mrpack_loader(Json::parse(c.deps)).dump(), c.loader);
    }
    // Two complete indexes follow the short cases. This reader takes only the "dependencies"
    // member, while the CurseForge one below takes the whole manifest.
    const Json fabric = fixture_json("modrinth.index_128mbpack.json");
    EXPECT_EQ(sources::read_mrpack_loader(fabric["dependencies"]).dump(),
              R"({"type":"fabric","version":"0.14.24"})");
    const Json neoforge = fixture_json("modrinth.index_survival-not-guaranteed_neoforge.json");
    EXPECT_EQ(sources::read_mrpack_loader(neoforge["dependencies"]).dump(),
              R"({"type":"neoforge","version":"21.1.194"})");
}

// The entry marked primary wins wherever it stands, so fabric-0.15.7 beats forge-1 in front of it;
// with no mark the first entry is used. The id is split at its first hyphen:
// "neoforge-21.1.1-beta" gives neoforge and 21.1.1-beta, and "fabric" alone leaves the version
// empty. An empty list, an object in place of the list, or no minecraft member at all gives
// vanilla.
TEST(LoaderReaders, CurseforgeManifestTakesThePrimaryLoader) {
    struct Case {
        const char *manifest;
        const char *loader;
    } cases[] = {
        {R"({"minecraft": {"modLoaders": [{"id": "forge-1"}, {"id": "fabric-0.15.7", "primary": true}]}})",
         R"({"type":"fabric","version":"0.15.7"})"},
        {R"({"minecraft": {"modLoaders": [{"id": "neoforge-21.1.1-beta"}, {"id": "forge-2"}]}})",
         R"({"type":"neoforge","version":"21.1.1-beta"})"},
        {R"({"minecraft": {"modLoaders": [{"id": "fabric"}]}})",
         R"({"type":"fabric","version":""})"},
        {R"({"minecraft": {"modLoaders": []}})", R"({"type":"vanilla","version":""})"},
        {R"({"minecraft": {"modLoaders": {"id": "forge-1"}}})",
         R"({"type":"vanilla","version":""})"},
        {R"({})", R"({"type":"vanilla","version":""})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.manifest);
        EXPECT_EQ(sources::read_curseforge_loader(Json::parse(c.manifest)).dump(), c.loader);
    }
    EXPECT_EQ(
        sources::read_curseforge_loader(fixture_json("curseforge_manifest_islanded_1.16.5.json"))
            .dump(),
        R"({"type":"forge","version":"36.2.0"})");
}

using ModrinthPack = SourcesTest;

// The entry is put together from two answers, the project and its version list, both served by the
// fake Modrinth. The record passed in supplies only the id, the source and the project id.
TEST_F(ModrinthPack, EntryFromTheProjectAndItsVersions) {
    const Json versions =
        fixture_json("modrinth_api_v2_project_dependencies_with_versions.json")["versions"];
    modrinth_pack("mOgUt4GM", fixture_json("modrinth_api_v2_project_modmenu.json"), versions);

    const Json entry = sources::resolve_pack_entry(
        Json{{"id", "mr-mOgUt4GM"}, {"source", "modrinth"}, {"modrinthId", "mOgUt4GM"}},
        "modrinth");
    // The record's own keys come first and in their old order, then the keys derived from the two
    // answers.
    EXPECT_EQ(keys(entry),
              (std::vector<std::string>{"id", "source", "modrinthId", "name", "description", "icon",
                                        "banner", "minecraft", "loader", "links", "versions"}));
    EXPECT_EQ(entry["id"], "mr-mOgUt4GM");
    EXPECT_EQ(entry["name"], "Mod Menu");
    EXPECT_EQ(entry["description"], "Adds a mod menu to view the list of mods you have installed.");
    EXPECT_EQ(entry["icon"], "https://cdn.modrinth.com/data/mOgUt4GM/icon.png");
    // The only picture is not featured: the first one is the banner.
    EXPECT_EQ(entry["banner"], "https://cdn.modrinth.com/data/mOgUt4GM/images/"
                               "5726bbaf7d0ea53e55b6e666af5d3e1861758334.png");
    EXPECT_EQ(entry["minecraft"], "1.20");
    // The type is known here but the loader's own version is not, so it stays an empty string. The
    // archive readers, which see the pack's index, can fill it in.
    EXPECT_EQ(entry["loader"].dump(), R"({"type":"fabric","version":""})");
    // The link is made from the slug, not from the project id, and goes under /modpack/ even
    // though the project in this fixture is a mod.
    EXPECT_EQ(entry["links"].dump(), R"({"modrinth":"https://modrinth.com/modpack/modmenu"})");
    // No version is dropped or merged on the way. This has to be an ASSERT, because the checks
    // below index into the list, up to element 8.
    ASSERT_EQ(entry["versions"].size(), versions.size());
    EXPECT_EQ(keys(entry["versions"][0]),
              (std::vector<std::string>{"version", "versionId", "date", "changelog"}));
    EXPECT_EQ(entry["versions"][0]["version"], "mc1.20-0.4.10");
    EXPECT_EQ(entry["versions"][0]["versionId"], "vgceLbdH");
    EXPECT_EQ(entry["versions"][0]["date"], "2023-06-07T00:18:50.320813Z");
    EXPECT_EQ(entry["versions"][0]["changelog"], versions[0]["changelog"]);
    EXPECT_EQ(entry["versions"][8]["version"], "mc1.16.5-0.2.0");
}

// A picture whose "featured" is the boolean true wins at any position, so "c" is taken from third
// place. Otherwise the first picture is used: the string "true" does not count as featured, which
// leaves "a". An empty gallery, or one that is not a list, gives a null banner.
TEST_F(ModrinthPack, BannerPrefersTheFeaturedPicture) {
    struct Case {
        const char *gallery;
        // Held as Json and not as text, so that a case can expect null.
        Json banner;
    } cases[] = {
        {R"([])", nullptr},
        {R"("none")", nullptr},
        {R"([{"url": "a", "featured": false}, {"url": "b"}, {"url": "c", "featured": true}])", "c"},
        {R"([{"url": "a"}, {"url": "b", "featured": "true"}])", "a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gallery);
        // The same project id is routed again in each round, so the request that follows gets this
        // case's gallery.
        modrinth_pack("p1", Json{{"slug", "s"}, {"gallery", Json::parse(c.gallery)}},
                      Json::array());
        const Json entry = sources::resolve_pack_entry(Json{{"modrinthId", "p1"}}, "modrinth");
        EXPECT_EQ(entry["banner"], c.banner);
        // An empty version list: no Minecraft version, no loader, no versions.
        EXPECT_EQ(entry["minecraft"], nullptr);
        // Null here means that nothing is known, unlike the vanilla object which the archive
        // readers return when an index names no loader.
        EXPECT_EQ(entry["loader"], nullptr);
        EXPECT_EQ(entry["versions"], Json::array());
        EXPECT_EQ(entry["id"], nullptr);
    }
}

// One failed request out of the two is enough to turn the whole entry into an error entry. The
// first half fails the project and serves the versions, the second half does the reverse.
TEST_F(ModrinthPack, FailedRequestsGiveTheErrorEntryAfterBothRan) {
    modrinth.route("/v2/project/gone/version", json_reply(Json::array()));
    const Json entry = sources::resolve_pack_entry(
        Json{{"id", "mr-gone"}, {"source", "modrinth"}, {"modrinthId", "gone"}}, "modrinth");
    // An error entry keeps the record's keys and adds a name, an empty version list and the error
    // text. The name is built from the source and the catalogue id because no title was obtained.
    const Json expected = {
        {"id", "mr-gone"},           {"source", "modrinth"},
        {"modrinthId", "gone"},      {"name", "modrinth #gone"},
        {"versions", Json::array()}, {"error", "404: https://api.modrinth.com/v2/project/gone"}};
    EXPECT_EQ(entry.dump(), expected.dump());
    // The version list was asked for exactly once although the project answered 404, so a failed
    // project request does not cancel the other one.
    EXPECT_EQ(modrinth.hits("/v2/project/gone/version"), 1u);

    // Now the project answers and its version list has no route. The error then carries the
    // address of the version list, which tells the two failures apart.
    modrinth.route("/v2/project/half", json_reply(Json{{"title", "Half"}}));
    const Json half = sources::resolve_pack_entry(Json{{"modrinthId", "half"}}, "modrinth");
    EXPECT_EQ(half["error"], "404: https://api.modrinth.com/v2/project/half/version");
}

// The id comes from a record, so it must not be able to change the shape of the address.
// Unencoded, the slashes and ".." would lead to another path and "?" would start a query. Encoded,
// "a b/../c?d" becomes a%20b%2F..%2Fc%3Fd; the dots may stay, since they no longer stand between
// slashes.
TEST_F(ModrinthPack, ProjectIdIsOneEncodedPathSegment) {
    const Json entry = sources::resolve_pack_entry(Json{{"modrinthId", "a b/../c?d"}}, "modrinth");
    ASSERT_TRUE(entry.contains("error"));
    std::vector<std::string> paths;
    // A query, if there was one, is joined back to the path, so a "?" that slipped through
    // unencoded would show up in the comparison.
    for (const auto &r : modrinth.requests())
        paths.push_back(r.path + (r.query.empty() ? "" : "?" + r.query));
    // The two requests may arrive in either order, so the list is sorted before it is compared.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/v2/project/a%20b%2F..%2Fc%3Fd",
                                               "/v2/project/a%20b%2F..%2Fc%3Fd/version"}));
}

// Serves one project and its files for each test but sets no key. A test that expects requests to
// go out has to call set_key first; the others rely on the key being absent.
class CurseforgePack : public SourcesTest {
  protected:
    void SetUp() override {
        SourcesTest::SetUp();
        // The members declared below are already initialised here: their initialisers run during
        // construction, and SetUp is called after it.
        curseforge.project("420561", project);
        curseforge.files("420561", fixture_json("curseforge_api_v1_mod_files.json"));
    }
    // Two authors are listed so that the tests can tell that the entry takes the first one.
    const Json project = Json{
        {"id", 420561},
        {"name", "Mclogs"},
        {"summary", "Upload logs"},
        {"links", {{"websiteUrl", "https://www.curseforge.com/minecraft/modpacks/mclogs"}}},
        {"logo", {{"thumbnailUrl", "https://media.forgecdn.net/logo.png"}}},
        {"screenshots", Json::array({{{"url", "https://media.forgecdn.net/shot1.png"}}})},
        {"authors", Json::array({{{"name", "Aternos"}}, {{"name", "Other"}}})},
    };
    const Json record =
        Json{{"id", "cf-420561"}, {"source", "curseforge"}, {"curseforgeId", 420561}};
};

TEST_F(CurseforgePack, EntryFromTheProjectAndItsFirstFilePage) {
    set_key(kCfKey);
    const Json entry = sources::resolve_pack_entry(record, "curseforge");
    // Parsing the expected text and dumping it again removes its line breaks and indentation but
    // keeps the order of its keys, so order still counts. The Minecraft version and the loader
    // come from the file list, and the versions carry a file id and no changelog.
    EXPECT_EQ(entry.dump(),
              Json::parse(R"({"id": "cf-420561", "source": "curseforge", "curseforgeId": 420561,
                  "name": "Mclogs", "description": "Upload logs",
                  "icon": "https://media.forgecdn.net/logo.png",
                  "banner": "https://media.forgecdn.net/shot1.png", "author": "Aternos",
                  "minecraft": "26.1", "loader": {"type": "neoforge", "version": ""},
                  "links": {"curseforge": "https://www.curseforge.com/minecraft/modpacks/mclogs"},
                  "versions": [
                    {"version": "mclogs-integration 3.3.4", "fileId": 8946029, "date": "2026-09-22T09:44:53.913Z"},
                    {"version": "mclogs-integration 3.3.4", "fileId": 8946028, "date": "2026-09-22T09:44:53.427Z"}]})")
                  .dump());
    // Targets include the query, which shows that a single page of 50 files is requested and no
    // further page follows. They are sorted because the arrival order is not fixed.
    auto targets = curseforge.targets();
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets,
              (std::vector<std::string>{"/v1/mods/420561", "/v1/mods/420561/files?pageSize=50"}));
}

// The file list gets a server pack at the front and an ordinary file at the end, both naming Forge
// and 1.20.1. The first must leave no trace in the entry, the second must be listed.
TEST_F(CurseforgePack, ServerPacksAreSkippedAndTheRecordKeepsItsOwnKeys) {
    set_key(kCfKey);
    Json files = fixture_json("curseforge_api_v1_mod_files.json");
    Json server_pack = files["data"][1];
    server_pack["isServerPack"] = true;
    server_pack["gameVersions"] = Json::array({"Forge", "1.20.1"});
    files["data"].insert(files["data"].begin(), server_pack);
    // This file has no "isServerPack" member at all, and a missing flag counts as an ordinary
    // pack.
    files["data"].push_back(Json{{"id", 1},
                                 {"displayName", "1.20.1 pack"},
                                 {"gameVersions", Json::array({"Forge", "1.20.1"})}});
    curseforge.files("420561", files);

    // A name, description and loader already present in the record win over what CurseForge
    // answers.
    Json own = record;
    own["name"] = "Своё имя";
    own["description"] = "Своё описание";
    own["loader"] = Json{{"type", "forge"}, {"version", "47.2.0"}};
    own["minVersion"] = "0.4.0";
    const Json entry = sources::resolve_pack_entry(own, "curseforge");
    EXPECT_EQ(entry["name"], "Своё имя");
    EXPECT_EQ(entry["description"], "Своё описание");
    EXPECT_EQ(entry["loader"].dump(), R"({"type":"forge","version":"47.2.0"})");
    EXPECT_EQ(entry["minecraft"], "26.1") << "from the first file that is not a server pack";
    // Keeping its own keys does not cover everything in the record: "minVersion" is not carried
    // into the entry.
    EXPECT_FALSE(entry.contains("minVersion"));
    // Two files from the fixture plus the one appended make three; the server pack at the front is
    // not counted.
    ASSERT_EQ(entry["versions"].size(), 3u);
    EXPECT_EQ(entry["versions"][2]["version"], "1.20.1 pack");

    // A first file naming Forge and 1.20.1, no loader in the record.
    files["data"] = Json::array({files["data"].back()});
    // With only the last file left, its "gameVersions" list is sorted into two fields: "1.20.1"
    // becomes the Minecraft version and "Forge" becomes the lower-case loader type with an empty
    // version.
    curseforge.files("420561", files);
    const Json forge = sources::resolve_pack_entry(record, "curseforge");
    EXPECT_EQ(forge["minecraft"], "1.20.1");
    EXPECT_EQ(forge["loader"].dump(), R"({"type":"forge","version":""})");
}

// No key is set, so the pack must come back as an error entry that still shows the record's own
// name. The catalogue id is text here, while the fixture's record holds a number.
TEST_F(CurseforgePack, WithoutAKeyNothingIsSent) {
    Json curated = Json{{"id", "zelto-cf"},
                        {"name", "Кураторская"},
                        {"source", "curseforge"},
                        {"curseforgeId", "420561"}};
    const Json entry = sources::resolve_pack_entry(curated, "curseforge");
    const Json expected = {{"id", "zelto-cf"},          {"name", "Кураторская"},
                           {"source", "curseforge"},    {"curseforgeId", "420561"},
                           {"versions", Json::array()}, {"error", sources::kCurseforgeKeyText}};
    EXPECT_EQ(entry.dump(), expected.dump());
    // The refusal sits in the gateway itself, so a direct caller gets the same text as the pack
    // list does.
    auto direct = sources::request_curseforge("GET", "/mods/420561");
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error(), sources::kCurseforgeKeyText);
    // The key is checked before anything is sent; a request that went out and then failed would be
    // counted here.
    EXPECT_EQ(curseforge.count(), 0u);
}

// Any source but Modrinth's and a file's is looked up on CurseForge; its error entry names the
// record by the record's own source, as the player added it.
TEST_F(CurseforgePack, AnErrorEntryNamesTheRecordsOwnSource) {
    for (const char *source : {"other", "curseforge", "ftb"}) {
        SCOPED_TRACE(source);
        // Hides the fixture's record of the same name. With no key set, all three sources end in
        // the CurseForge key text, which shows that they take the same route.
        const Json record = {{"id", "cf-7"}, {"source", source}, {"curseforgeId", 7}};
        const Json entry = sources::resolve_pack_entry(record, source);
        EXPECT_EQ(entry["name"], std::string(source) + " #7");
        EXPECT_EQ(entry["source"], source);
        EXPECT_EQ(entry["error"], sources::kCurseforgeKeyText);
    }
}

TEST_F(CurseforgePack, WrongKeyFailsAtOnceAndTheKeyStaysOutOfTheText) {
    set_key("wrong-secret-key");
    const Json entry = sources::resolve_pack_entry(Json{{"curseforgeId", 420561}}, "curseforge");
    // Both requests are refused with this key, yet the entry reports the address of the project
    // and not that of the file list.
    EXPECT_EQ(entry["error"], "403: https://api.curseforge.com/v1/mods/420561");
    // The record has no source of its own, so the name uses the source passed as the argument.
    EXPECT_EQ(entry["name"], "curseforge #420561");
    // One request for the project and one for its files make two; a retry of either would raise
    // the count.
    EXPECT_EQ(curseforge.count(), 2u) << "a 4xx answer is not retried";
    // The whole entry is searched, not just the error text, because every field of it can reach
    // the page.
    EXPECT_EQ(entry.dump().find("wrong-secret-key"), std::string::npos);
}

using ArchivePack = SourcesTest;

// The record's "format" decides which index is looked for: modrinth.index.json for mrpack,
// manifest.json for curseforge.
TEST_F(ArchivePack, ReadsTheIndexOfEachFormat) {
    const fs::path work = env.root() / "work";
    testkit::write_all(work / "modrinth.index.json", fixture_text("modrinth.index_128mbpack.json"));
    testkit::write_all(work / "manifest.json",
                       fixture_text("curseforge_manifest_islanded_1.16.5.json"));
    // Both indexes lie in the same folder, but each archive is given only the one that is named,
    // so neither format can be read from the other's index.
    ASSERT_TRUE(packs::tar_create_zip(env.root() / "a.mrpack", work, "modrinth.index.json").ok());
    ASSERT_TRUE(packs::tar_create_zip(env.root() / "b.zip", work, "manifest.json").ok());

    const Json mrpack =
        sources::resolve_pack_entry(Json{{"id", "file-1"},
                                         {"source", "file"},
                                         {"format", "mrpack"},
                                         {"file", (env.root() / "a.mrpack").string()},
                                         {"name", "Пак"},
                                         {"version", "1.0"}},
                                    "file");
    // The record's "version" does not stay at the top level; it becomes the single element of
    // "versions". The name is the record's own, and the description depends only on the format.
    const Json expected = {{"id", "file-1"},
                           {"source", "file"},
                           {"format", "mrpack"},
                           {"file", (env.root() / "a.mrpack").string()},
                           {"name", "Пак"},
                           {"description", "Сборка из файла Modrinth (.mrpack)"},
                           {"minecraft", "1.20.2"},
                           {"loader", {{"type", "fabric"}, {"version", "0.14.24"}}},
                           {"versions", Json::array({{{"version", "1.0"}}})}};
    EXPECT_EQ(mrpack.dump(), expected.dump());

    const Json zip = sources::resolve_pack_entry(Json{{"id", "file-2"},
                                                      {"source", "file"},
                                                      {"format", "curseforge"},
                                                      {"file", (env.root() / "b.zip").string()},
                                                      {"name", "Zip"},
                                                      {"version", "2"}},
                                                 "file");
    EXPECT_EQ(zip["description"], "Сборка из файла CurseForge (.zip)");
    EXPECT_EQ(zip["minecraft"], "1.16.5");
    EXPECT_EQ(zip["loader"].dump(), R"({"type":"forge","version":"36.2.0"})");
}

// Each case breaks at a different stage: the file is gone, the archive has no index, the path is
// not a regular file, the content is not an archive, or the index is not valid JSON.
TEST_F(ArchivePack, MissingDamagedOrSpecialFilesAreErrorEntries) {
    const fs::path work = env.root() / "work";
    testkit::write_all(work / "other.txt", "x");
    testkit::write_all(work / "modrinth.index.json", "{not json");
    ASSERT_TRUE(packs::tar_create_zip(env.root() / "no-index.mrpack", work, "other.txt").ok());
    ASSERT_TRUE(packs::tar_create_zip(env.root() / "bad.mrpack", work, "modrinth.index.json").ok());
    // Opening a FIFO for reading blocks until somebody opens it for writing. Nobody does here, so
    // a reader that opened the path without checking its type would hang the test.
    ASSERT_EQ(::mkfifo((env.root() / "fifo.mrpack").c_str(), 0600), 0);
    testkit::write_all(env.root() / "not-an-archive.zip", "plain text");

    struct Case {
        const char *file;
        const char *error; // "" = a JSON parse error text
    } cases[] = {
        {"deleted.mrpack", "Файл сборки удалён из кэша — добавьте сборку заново"},
        {"no-index.mrpack", "Повреждён файл сборки"},
        {"fifo.mrpack", "Повреждён файл сборки"},
        {"not-an-archive.zip", "Повреждён файл сборки"},
        {"bad.mrpack", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // The format follows the file's extension, so each file is read by the reader meant for
        // it.
        const Json record{
            {"id", "file-x"},
            {"source", "file"},
            {"format", std::string(c.file).ends_with(".zip") ? "curseforge" : "mrpack"},
            {"file", (env.root() / c.file).string()},
            {"name", "N"},
            {"version", "1"}};
        const Json entry = sources::resolve_pack_entry(record, "file");
        // Unlike a successful entry, an error entry leaves "version" where the record had it and
        // adds an empty "versions" list.
        EXPECT_EQ(keys(entry), (std::vector<std::string>{"id", "source", "format", "file", "name",
                                                         "version", "versions", "error"}));
        // An empty expected text marks the case where the message comes from the JSON parser. Only
        // the "parse error" part of it is compared, as the rest depends on the parser.
        if (*c.error)
            EXPECT_EQ(entry["error"], c.error);
        else
            EXPECT_NE(util::str(entry, "error").find("parse error"), std::string::npos)
                << entry["error"];
        EXPECT_EQ(entry["versions"], Json::array());
    }
}

// A key the record already has is overwritten in place and a missing one is appended, so the order
// differs between cases. A null name counts as missing and is filled in, while an empty one is
// kept. A null curseforgeId is passed over for modrinthId, and with neither the name ends in a
// bare "#". The source argument replaces the record's own "x", and a version list of [1] is
// emptied.
TEST(PackErrorEntry, NameFromTheSourceAndTheCatalogueId) {
    struct Case {
        const char *record;
        const char *source;
        const char *entry;
    } cases[] = {
        {R"({"id": "cf-5", "curseforgeId": 5})", "curseforge",
         R"({"id":"cf-5","curseforgeId":5,"name":"curseforge #5","source":"curseforge","versions":[],"error":"e"})"},
        {R"({"name": null, "curseforgeId": null, "modrinthId": "abc", "source": "x"})", "modrinth",
         R"({"name":"modrinth #abc","curseforgeId":null,"modrinthId":"abc","source":"modrinth","versions":[],"error":"e"})"},
        {R"({"name": "", "versions": [1]})", "file",
         R"({"name":"","versions":[],"source":"file","error":"e"})"},
        {R"({})", "cf", R"({"name":"cf #","source":"cf","versions":[],"error":"e"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(sources::pack_error_entry(Json::parse(c.record), c.source, "e").dump(), c.entry);
    }
}

} // namespace
