// Resolution on each catalogue and "mods:install" with its dependency walk.
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include "catalog/resolve.h"
#include "catalog_fixture.h"

namespace {

using namespace cattest;

class Install : public CatalogTest {
  protected:
    // A Modrinth project with one release for the pack whose file lies on the file host.
    void modrinth_mod(const std::string &id, const std::vector<std::string> &requires_ids,
                      const std::string &file_name = "") {
        // Without a given name the file is called after the id in lower case, so "A" becomes
        // a.jar. That is why the tests can speak of /f/a.jar without having set it.
        const std::string name = file_name.empty() ? lower(id) + ".jar" : file_name;
        // Every project also lists an optional dependency on a project that these helpers do not
        // route. If the walk followed it, it would turn up in the counts, so each expected
        // "missing" of 0 also shows that optional ones are passed over.
        Json deps =
            Json::array({Json{{"project_id", "optional-one"}, {"dependency_type", "optional"}}});
        for (const std::string &d : requires_ids)
            deps.push_back(Json{{"project_id", d}, {"dependency_type", "required"}});
        modrinth.route("/v2/project/" + id, json_reply(Json{{"id", id}, {"title", "Mod " + id}}));
        modrinth_versions(
            id, Json::array({Json{{"version_type", "release"},
                                  {"files", Json::array({Json{{"filename", name},
                                                              {"url", host_file(name, "jar " + id)},
                                                              {"primary", true}}})},
                                  {"dependencies", deps}}}));
    }
    void modrinth_versions(const std::string &id, const Json &versions) {
        modrinth.route("/v2/project/" + id + "/version", json_reply(versions));
    }
    static std::string lower(std::string s) {
        // The cast to unsigned char is needed: std::tolower is undefined for negative values,
        // which a plain char can have beyond ASCII.
        for (char &c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    static Json install(const std::string &source, const Json &id,
                        const std::string &pack = "fab") {
        return run("mods:install", Json{{"packId", pack}, {"source", source}, {"id", id}});
    }
    // Paths in the order the requests reached the file host, with repeats kept, so both the order
    // and the number of downloads can be compared.
    std::vector<std::string> downloads() const {
        std::vector<std::string> out;
        for (const auto &r : files.requests())
            out.push_back(r.path);
        return out;
    }
    // The order is that of the stored records and not sorted, which lets tests check the order in
    // which mods were recorded.
    std::vector<std::string> record_keys(const std::string &pack = "fab") const {
        std::vector<std::string> out;
        const Json mods = user_mods(pack);
        for (auto it = mods.begin(); it != mods.end(); ++it)
            out.push_back(it.key());
        return out;
    }
    // The answer when there was nothing to do. It is a success with an empty list, not an error.
    static Json nothing() { return Json{{"installed", Json::array()}, {"missing", 0}}; }
};

TEST_F(Install, WalksDependenciesDepthFirstInCatalogueOrder) {
    modrinth_mod("A", {"B", "C"});
    modrinth_mod("B", {"D"});
    modrinth_mod("C", {});
    modrinth_mod("D", {});
    Json result = install("modrinth", "A");
    // A needs B and C, and B needs D. The walk goes down through B before it turns to C, so the
    // order is A, B, D, C; going level by level would have given A, B, C, D. Downloads and records
    // follow the same order.
    EXPECT_EQ(result, (Json{{"installed", {"Mod A", "Mod B", "Mod D", "Mod C"}}, {"missing", 0}}));
    EXPECT_EQ(downloads(),
              (std::vector<std::string>{"/f/a.jar", "/f/b.jar", "/f/d.jar", "/f/c.jar"}));
    EXPECT_EQ(testkit::read_all(mods_dir() / "d.jar"), "jar D");
    EXPECT_EQ(modrinth.requests("/v2/project/A/version")[0].query,
              "loaders=%5B%22fabric%22%5D&game_versions=%5B%221.20.1%22%5D");

    EXPECT_EQ(record_keys(),
              (std::vector<std::string>{"modrinth:A", "modrinth:B", "modrinth:D", "modrinth:C"}));
    const Json mods = user_mods();
    // The dump fixes the order of the record's fields. `dep` is false for the mod that was asked
    // for and true for one brought in by another, as for D below.
    EXPECT_EQ(mods["modrinth:A"].dump(),
              R"({"source":"modrinth","id":"A","name":"Mod A","fileName":"a.jar","dep":false})");
    EXPECT_EQ(mods["modrinth:D"]["dep"], true);

    // Every event carries the chosen mod's id; downloads count i of n, never 1.
    const std::vector<std::pair<std::string, Json>> expected = {
        {"Подбираем версию…", Json()}, {"Ищем зависимости…", Json()}, {"Ищем зависимости…", Json()},
        {"Ищем зависимости…", Json()}, {"Скачиваем Mod A…", 0.0},     {"Скачиваем Mod B…", 0.25},
        {"Скачиваем Mod D…", 0.5},     {"Скачиваем Mod C…", 0.75}};
    const auto events = recorder.events("mod-progress");
    // An ASSERT, because the loop below indexes `expected` by the number of events. The eight are
    // one for the chosen mod's version, one for each of the three dependencies looked up, and four
    // downloads at 0/4, 1/4, 2/4 and 3/4.
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["text"], expected[i].first) << i;
        EXPECT_EQ(events[i]["id"], "A") << i;
        if (expected[i].second.is_null())
            EXPECT_TRUE(events[i]["progress"].is_null()) << i;
        else
            EXPECT_NEAR(events[i]["progress"].get<double>(), expected[i].second.get<double>(),
                        1e-6);
    }
}

TEST_F(Install, ACycleInstallsEachModOnce) {
    modrinth_mod("A", {"B"});
    modrinth_mod("B", {"A"});
    EXPECT_EQ(install("modrinth", "A")["installed"], (Json{"Mod A", "Mod B"}));
    // B leads back to A, and the second meeting costs nothing: A is looked up once, not again for
    // every time it is named.
    EXPECT_EQ(modrinth.hits("/v2/project/A"), 1u);
}

TEST_F(Install, WhatThePackHasAlreadyIsNotFetched) {
    // The chosen mod and its dependency recorded: the chosen one is looked up for its
    // dependencies, and nothing is fetched.
    catalog::store_user_mod("fab", "modrinth:A", Json{{"fileName", "a.jar"}});
    catalog::store_user_mod("fab", "modrinth:B", Json{{"fileName", "b.jar"}});
    modrinth_mod("A", {"B"});
    EXPECT_EQ(install("modrinth", "A"), nothing());
    // B is on record, so it is passed over without even being looked up. Only A's own project is
    // asked for, to learn its dependencies.
    EXPECT_EQ(modrinth.hits("/v2/project/B"), 0u);
    // The pack's own files come from this project: no request, no event.
    const size_t asked = modrinth.requests().size();
    const size_t events = recorder.events("mod-progress").size();
    EXPECT_EQ(install("modrinth", "AANobbMI"), nothing());
    EXPECT_EQ(modrinth.requests().size(), asked);
    EXPECT_EQ(recorder.events("mod-progress").size(), events);
    recorder.clear();

    // The chosen file lies in the mods folder in another letter case: looked up once, and its
    // dependencies are not visited.
    modrinth_mod("E", {"B"}, "Extra-1.0.jar");
    put_mod_file("EXTRA-1.0.JAR");
    EXPECT_EQ(install("modrinth", "E"), nothing());
    // The one event is the version lookup. No search for dependencies follows, and B is not asked
    // about, since a file without a record ends the walk at once.
    EXPECT_EQ(recorder.events("mod-progress").size(), 1u);
    EXPECT_EQ(modrinth.hits("/v2/project/B"), 0u);
    EXPECT_TRUE(downloads().empty());
}

TEST_F(Install, AMissingDependencyIsCountedAndAMissingChoiceFails) {
    modrinth_mod("A", {"B", "C"});
    modrinth_mod("C", {});
    // B exists as a project but offers no version. That is a different case from G below, whose
    // project itself cannot be found.
    modrinth.route("/v2/project/B", json_reply(Json{{"title", "Mod B"}}));
    modrinth_versions("B", Json::array());
    // A dependency that cannot be had is counted and the walk goes on: C, listed after B, is still
    // installed.
    EXPECT_EQ(install("modrinth", "A"), (Json{{"installed", {"Mod A", "Mod C"}}, {"missing", 1}}));

    // The same project B that was merely counted as a dependency is an error when it is the mod
    // asked for. The message names it by title, with the pack's version and loader.
    EXPECT_EQ(fails("mods:install", Json{{"packId", "fab"}, {"source", "modrinth"}, {"id", "B"}}),
              "Нет версии Mod B для 1.20.1 fabric");
    modrinth.route("/v2/project/G", Reply::with_status(404));
    EXPECT_FALSE(fails("mods:install", Json{{"packId", "fab"}, {"source", "modrinth"}, {"id", "G"}})
                     .empty());
    EXPECT_EQ(record_keys(), (std::vector<std::string>{"modrinth:A", "modrinth:C"}));
}

TEST_F(Install, OwnListDependenciesGoToCurseforgeOnlyWithAKey) {
    // The shape of an own-list entry. A dependency can be a number or a text: in the list below
    // 777 is a CurseForge project and "y" another entry of this list.
    const auto own_mod = [&](const std::string &id, const Json &deps) {
        const std::string name = id + ".jar";
        return Json{{"id", id},
                    {"name", "Own " + id},
                    {"files", Json::array({Json{{"fileName", name},
                                                {"url", host_file(name, id)},
                                                {"sha1", nullptr},
                                                {"gameVersions", {"1.20.1", "Fabric"}},
                                                {"dependencies", deps}}})}};
    };
    own_list(Json::array({own_mod("z", Json::array({777, "y"})), own_mod("y", Json::array())}));
    // Without a key the number 777 counts as one missing mod and CurseForge is not contacted at
    // all. The dependency from the own list is installed all the same.
    EXPECT_EQ(install("zelto", "z"), (Json{{"installed", {"Own z", "Own y"}}, {"missing", 1}}));
    EXPECT_EQ(curseforge.count(), 0u);
    EXPECT_EQ(user_mods()["zelto:y"]["source"], "zelto");
    EXPECT_EQ(user_mods()["zelto:y"]["dep"], true);

    set_key(kCfKey);
    curseforge.project("777", Json{{"id", 777}, {"name", "Curse Dep"}});
    curseforge.files(
        "777", Json{{"data", Json::array({Json{{"id", 5001},
                                               {"fileName", "dep.jar"},
                                               {"releaseType", 1},
                                               {"downloadUrl", host_file("dep.jar", "d")}}})}});
    catalog::store_user_mod("fab", "zelto:z", nullptr); // a null record counts as none
    // The file has to go as well as the record. If z.jar stayed in the folder, the mod would count
    // as there and its dependencies would not be visited.
    fs::remove(mods_dir() / "z.jar");
    // "Own y" is not in the answer this time: it is still on record from the first install. z and
    // the dependency that the key now opens up are the new ones, and nothing is missing.
    EXPECT_EQ(install("zelto", "z"), (Json{{"installed", {"Own z", "Curse Dep"}}, {"missing", 0}}));
    EXPECT_EQ(
        user_mods()["curseforge:777"].dump(),
        R"({"source":"curseforge","id":777,"name":"Curse Dep","fileName":"dep.jar","dep":true})");
    // modLoaderType=4 is the number for the pack's loader, fabric, and the last request made is
    // the one for the dependency's files.
    EXPECT_EQ(curseforge.targets().back(),
              "/v1/mods/777/files?gameVersion=1.20.1&modLoaderType=4&pageSize=50");
}

TEST_F(Install, AnOwnListCycleBackToTheChosenModInstallsItOnce) {
    // The ids carry a capital letter while the files are named after them, so an id that was
    // lower-cased on the way would no longer find its entry.
    const auto own_mod = [&](const std::string &id, const std::string &dep) {
        return Json{{"id", id},
                    {"name", id},
                    {"files", Json::array({Json{{"fileName", id + ".jar"},
                                                {"url", host_file(id + ".jar", id)},
                                                {"gameVersions", {"1.20.1", "Fabric"}},
                                                {"dependencies", Json::array({dep})}}})}};
    };
    own_list(Json::array({own_mod("Zed", "Why"), own_mod("Why", "Zed")}));
    EXPECT_EQ(install("zelto", "Zed"), (Json{{"installed", {"Zed", "Why"}}, {"missing", 0}}));
    EXPECT_EQ(record_keys(), (std::vector<std::string>{"zelto:Zed", "zelto:Why"}));
    // Zed is reached a second time as a dependency of Why. That must not turn the record of the
    // chosen mod into one of a dependency.
    EXPECT_EQ(user_mods()["zelto:Zed"]["dep"], false);
    EXPECT_EQ(files.hits("/f/Zed.jar"), 1u);
}

TEST_F(Install, ResolversChooseTheFileTheCatalogueOffersForThePack) {
    auto ctx = catalog::load_pack_context("frg");
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    // The first file is a sources jar without the primary flag, so taking the first one would give
    // the wrong name.
    const auto version = [](const char *type, const char *file) {
        return Json{{"version_type", type},
                    {"files", Json::array({Json{{"filename", std::string(file) + "-sources.jar"}},
                                           Json{{"filename", file}, {"primary", true}}})}};
    };
    modrinth.route("/v2/project/M", json_reply(Json{{"title", "M"}}));
    // With only betas and alphas the first in the list is taken. With a release anywhere in the
    // list the release is taken, here r.jar from the third place.
    const std::vector<std::pair<Json, std::string>> modrinth_cases = {
        {Json::array({version("beta", "b1.jar"), version("alpha", "a.jar")}), "b1.jar"},
        {Json::array(
             {version("beta", "b1.jar"), version("beta", "b2.jar"), version("release", "r.jar")}),
         "r.jar"},
    };
    for (const auto &[versions, expected] : modrinth_cases) {
        modrinth_versions("M", versions);
        auto got = catalog::resolve_mod("modrinth", "M", *ctx);
        // Two things are checked: that resolving did not fail, and that it produced a mod. The
        // message tells the two apart.
        ASSERT_TRUE(got.ok() && *got) << (got.ok() ? "none" : got.error());
        EXPECT_EQ((*got)->fileName, expected);
    }
    // A version that fits but lists no file is an error of its own, not the same as having no
    // version.
    modrinth_versions("M",
                      Json::array({Json{{"version_type", "release"}, {"files", Json::array()}}}));
    auto no_file = catalog::resolve_mod("modrinth", "M", *ctx);
    ASSERT_FALSE(no_file.ok());
    EXPECT_EQ(no_file.error(), "У версии нет файла");

    set_key(kCfKey);
    // No downloadUrl is given, so the address has to be worked out. Each file has an md5 under
    // algo 2 ahead of its sha under algo 1, and two dependencies of which only the one with
    // relationType 3 is expected back.
    const auto file = [](int id, int release, const char *date, bool server = false) {
        return Json{
            {"id", id},
            {"fileName", fmt::format("f{}.jar", id)},
            {"releaseType", release},
            {"fileDate", date},
            {"isServerPack", server},
            {"hashes", Json::array({Json{{"value", "md5"}, {"algo", 2}},
                                    Json{{"value", fmt::format("sha{}", id)}, {"algo", 1}}})},
            {"dependencies", Json::array({Json{{"modId", 9}, {"relationType", 2}},
                                          Json{{"modId", 10}, {"relationType", 3}}})}};
    };
    curseforge.project("55", Json{{"name", "Curse"}});
    // 3333 is the newest but a server pack, so it is out. 1234567 has release type 2 and loses to
    // type 1. Of 1111 and 2222 the later date wins, which leaves f2222.jar.
    curseforge.files(
        "55", Json{{"data", Json::array({file(1234567, 2, "2024-01-01"),
                                         file(1111, 1, "2024-02-01"), file(2222, 1, "2024-03-01"),
                                         file(3333, 1, "2024-09-01", true)})}});
    auto cf = catalog::resolve_mod("curseforge", 55, *ctx);
    ASSERT_TRUE(cf.ok() && *cf) << (cf.ok() ? "none" : cf.error());
    EXPECT_EQ((*cf)->fileName, "f2222.jar");
    EXPECT_EQ((*cf)->sha1, "sha2222");
    // Without a downloadUrl the address comes from the file id: 2222 is split into thousands and
    // rest, 2 and 222, giving files/2/222/ and then the file name.
    EXPECT_EQ((*cf)->url, "https://edge.forgecdn.net/files/2/222/f2222.jar");
    ASSERT_EQ((*cf)->dependencies.size(), 1u);
    EXPECT_EQ((*cf)->dependencies[0].id, 10);
    EXPECT_EQ(curseforge.targets().back(),
              "/v1/mods/55/files?gameVersion=1.20.1&modLoaderType=1&pageSize=50");

    // Only the server pack is left, so there is nothing to choose and the resolver reports no
    // version. The id is passed as text this time and finds the same project.
    curseforge.files("55", Json{{"data", Json::array({file(3333, 1, "2024-09-01", true)})}});
    auto none = catalog::resolve_mod("curseforge", "55", *ctx);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "Нет версии Curse для 1.20.1 forge");
}

TEST_F(Install, AFailedDownloadKeepsTheModsThatLanded) {
    modrinth_mod("A", {"B", "C", "D", "E"});
    for (const char *id : {"B", "C", "D", "E"})
        modrinth_mod(id, {});
    // A and B come before C in the walk and land. D and E come after it and must not be fetched
    // once C has failed.
    files.route("/f/c.jar", Reply::with_status(404));
    EXPECT_FALSE(fails("mods:install", Json{{"packId", "fab"}, {"source", "modrinth"}, {"id", "A"}})
                     .empty());
    EXPECT_EQ(record_keys(), (std::vector<std::string>{"modrinth:A", "modrinth:B"}));
    EXPECT_TRUE(fs::exists(mods_dir() / "a.jar"));
    EXPECT_TRUE(fs::exists(mods_dir() / "b.jar"));
    // c.jar.part is the working name of the failed download. Neither it nor a finished c.jar may
    // remain, and the later two were never begun.
    for (const char *name : {"c.jar", "c.jar.part", "d.jar", "e.jar"})
        EXPECT_FALSE(fs::exists(mods_dir() / name)) << name;
    // Nothing of the download's own is left beside the packs.
    for (const auto &e : fs::directory_iterator(store::game_dir()))
        EXPECT_EQ(e.path().filename(), "fab");
    // Asking again brings what is missing, though the chosen mod is recorded; nothing that
    // landed is fetched twice.
    files.route("/f/c.jar", Reply::ok("jar C"));
    // A and B are on record and not listed again; A is still followed to its dependencies, which
    // is how C, D and E are found.
    EXPECT_EQ(install("modrinth", "A"),
              (Json{{"installed", {"Mod C", "Mod D", "Mod E"}}, {"missing", 0}}));
    EXPECT_EQ(record_keys(), (std::vector<std::string>{"modrinth:A", "modrinth:B", "modrinth:C",
                                                       "modrinth:D", "modrinth:E"}));
    // Completing the mod must not rewrite its own record as that of a dependency.
    EXPECT_EQ(user_mods()["modrinth:A"]["dep"], false);
    for (const char *name : {"/f/a.jar", "/f/b.jar"})
        EXPECT_EQ(files.hits(name), 1u) << name;
    EXPECT_EQ(testkit::read_all(mods_dir() / "e.jar"), "jar E");
    EXPECT_EQ(install("modrinth", "A"), nothing());
}

// A chosen mod on record is completed from the version the pack has, not the one the catalogue
// offers now; a catalogue that fails or no longer offers that version leaves the pack as it is.
TEST_F(Install, ARecordedModIsCompletedFromTheVersionThePackHas) {
    // Each version requires a different project, so the mod that gets installed tells which
    // version's dependencies were read.
    const auto requiring = [&](const std::string &file, const std::string &dep) {
        return Json{
            {"version_type", "release"},
            {"files", Json::array({Json{
                          {"filename", file}, {"url", host_file(file, file)}, {"primary", true}}})},
            {"dependencies",
             Json::array({Json{{"project_id", dep}, {"dependency_type", "required"}}})}};
    };
    // Only the record is made, no file. What counts for the chosen version is the recorded name
    // a-1.jar.
    catalog::store_user_mod("fab", "modrinth:A", Json{{"fileName", "a-1.jar"}});
    modrinth_mod("B", {});
    modrinth_mod("C", {});
    modrinth.route("/v2/project/A", json_reply(Json{{"title", "Mod A"}}));
    // The newer a-2.jar stands first and would be the choice for a fresh install. It needs C, the
    // recorded a-1.jar needs B, and so B alone is expected.
    modrinth_versions("A", Json::array({requiring("a-2.jar", "C"), requiring("a-1.jar", "B")}));
    EXPECT_EQ(install("modrinth", "A"), (Json{{"installed", {"Mod B"}}, {"missing", 0}}));
    EXPECT_EQ(downloads(), (std::vector<std::string>{"/f/b.jar"}));

    // B is missing again; the catalogue fails, or has dropped the version the pack has.
    catalog::store_user_mod("fab", "modrinth:B", nullptr);
    fs::remove(mods_dir() / "b.jar");
    recorder.clear();
    // Two ways of losing the recorded version: the project request fails, or the list has a-2.jar
    // only. The second step has to restore the project route that the first one broke.
    const std::vector<std::function<void()>> gone = {
        [&] { modrinth.route("/v2/project/A", Reply::with_status(503, "down")); },
        [&] {
            modrinth.route("/v2/project/A", json_reply(Json{{"title", "Mod A"}}));
            modrinth_versions("A", Json::array({requiring("a-2.jar", "C")}));
        }};
    for (const auto &make : gone) {
        make();
        // Neither case is an error for the player. B stays absent, and C is not brought in from
        // the version the pack does not have.
        EXPECT_EQ(install("modrinth", "A"), nothing());
    }
    EXPECT_EQ(downloads(), (std::vector<std::string>{"/f/b.jar"}));
    EXPECT_TRUE(recorder.events("mod-progress").empty());

    // The same on the own list and on CurseForge: the recorded file's own dependencies.
    own_list(Json::array(
        {Json{{"id", "z"},
              {"name", "Own z"},
              {"files", Json::array({Json{{"fileName", "z-2.jar"},
                                          {"gameVersions", {"1.20.1", "Fabric"}},
                                          {"dependencies", {"C"}}},
                                     Json{{"fileName", "z-1.jar"},
                                          {"gameVersions", {"1.20.1", "Fabric"}},
                                          {"dependencies", {"y"}}}})}},
         Json{{"id", "y"},
              {"name", "Own y"},
              {"files", Json::array({Json{{"fileName", "y.jar"},
                                          {"url", host_file("y.jar", "y")},
                                          {"gameVersions", {"1.20.1", "Fabric"}}}})}}}));
    // z-1.jar is second in the list, and the entries of z have no address at all. That is enough
    // because z itself is not downloaded, only its dependency y.
    catalog::store_user_mod("fab", "zelto:z", Json{{"fileName", "z-1.jar"}});
    EXPECT_EQ(install("zelto", "z"), (Json{{"installed", {"Own y"}}, {"missing", 0}}));
    set_key(kCfKey);
    curseforge.project("55", Json{{"name", "Curse"}});
    curseforge.project("10", Json{{"name", "Dep ten"}});
    curseforge.project("11", Json{{"name", "Dep eleven"}});
    const auto cf_file = [&](int id, const char *date, const Json &deps) {
        const std::string name = fmt::format("f{}.jar", id);
        return Json{{"id", id},
                    {"fileName", name},
                    {"releaseType", 1},
                    {"fileDate", date},
                    {"downloadUrl", host_file(name, name)},
                    {"dependencies", deps}};
    };
    const auto requires_mod = [](int id) {
        return Json::array({Json{{"modId", id}, {"relationType", 3}}});
    };
    // File 2 is newer and requires 11, file 1 is older and requires 10. The record names f1.jar,
    // so "Dep ten" has to come and "Dep eleven" must not.
    curseforge.files("55",
                     Json{{"data", Json::array({cf_file(2, "2024-03-01", requires_mod(11)),
                                                cf_file(1, "2024-01-01", requires_mod(10))})}});
    curseforge.files("10", Json{{"data", Json::array({cf_file(100, "2024-01-01", {})})}});
    curseforge.files("11", Json{{"data", Json::array({cf_file(110, "2024-01-01", {})})}});
    catalog::store_user_mod("fab", "curseforge:55", Json{{"fileName", "f1.jar"}});
    EXPECT_EQ(install("curseforge", 55), (Json{{"installed", {"Dep ten"}}, {"missing", 0}}));
    // The dependencies of the newer versions and the newer CurseForge file itself were never
    // requested, which the names in the answers alone would not show.
    for (const char *never : {"/f/c.jar", "/f/f2.jar", "/f/f110.jar"})
        EXPECT_EQ(files.hits(never), 0u) << never;
}

// What lies under a mod's name counts as the mod only when it is a file (or the player's link to
// one); a FIFO or socket there is replaced, never opened, and a folder is left to the player.
TEST_F(Install, OnlyAFileUnderTheModsNameIsThere) {
    modrinth_mod("A", {});
    const fs::path outside = env.root() / "outside" / "kept.jar";
    testkit::write_all(outside, "kept");
    // Leaves a socket file at the path: bind() creates it, and closing the descriptor does not
    // delete it.
    const auto socket_at = [](const fs::path &p) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = p.string();
        // sun_path is a small fixed array. A test folder with a long path fails here instead of
        // the copy running past the end, and as `addr` starts zeroed, a zero remains after the
        // text.
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::copy(path.begin(), path.end(), addr.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ::close(fd);
    };
    // `make` puts something under `name`, and `installs` says whether the mod must still be
    // fetched. The folder and the record are reset for every case, so that only this object
    // decides.
    struct Case {
        const char *what;
        const char *name;
        std::function<void(const fs::path &)> make;
        bool installs;
    };
    const std::vector<Case> cases = {
        {"a file", "a.jar", [](const fs::path &p) { testkit::write_all(p, "own"); }, false},
        {"a switched-off file", "a.jar.disabled",
         [](const fs::path &p) { testkit::write_all(p, "own"); }, false},
        {"a link to a file", "a.jar", [&](const fs::path &p) { fs::create_symlink(outside, p); },
         false},
        {"a FIFO", "a.jar", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         true},
        {"a switched-off FIFO", "a.jar.disabled",
         [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
        {"a socket", "a.jar", socket_at, true},
    };
    for (const Case &c : cases) {
        fs::remove_all(mods_dir());
        fs::create_directories(mods_dir());
        catalog::store_user_mod("fab", "modrinth:A", nullptr);
        c.make(mods_dir() / c.name);
        // The type is taken without following a link, so a link to a file shows as a link. It is
        // compared again afterwards to see that nothing was put in its place.
        const auto before = fs::symlink_status(mods_dir() / c.name).type();
        const Json result = install("modrinth", "A");
        if (c.installs) {
            EXPECT_EQ(result["installed"], (Json{"Mod A"})) << c.what;
            const bool file = fs::is_regular_file(fs::symlink_status(mods_dir() / "a.jar"));
            EXPECT_TRUE(file) << c.what;
            if (file) { // a FIFO left there would block the read
                EXPECT_EQ(testkit::read_all(mods_dir() / "a.jar"), "jar A") << c.what;
            }
        } else {
            EXPECT_EQ(result, nothing()) << c.what;
            // For the cases that count as there, both the kind of object and the contents must be
            // unchanged. A link read through gives "kept" from the file outside, the plain files
            // give "own".
            EXPECT_EQ(fs::symlink_status(mods_dir() / c.name).type(), before) << c.what;
            EXPECT_EQ(testkit::read_all(mods_dir() / c.name),
                      before == fs::file_type::symlink ? "kept" : "own")
                << c.what;
        }
    }
    EXPECT_EQ(testkit::read_all(outside), "kept");

    // A folder under the name is the player's to clear: nothing in it is deleted or recorded.
    fs::remove_all(mods_dir());
    catalog::store_user_mod("fab", "modrinth:A", nullptr);
    // write_all makes a folder named a.jar with a file in it. Unlike a FIFO or a socket it is not
    // replaced: the install fails with a message that asks the player to move it.
    testkit::write_all(mods_dir() / "a.jar" / "inside.txt", "mine");
    EXPECT_EQ(fails("mods:install", Json{{"packId", "fab"}, {"source", "modrinth"}, {"id", "A"}}),
              "Вместо файла a.jar в папке mods лежит папка: уберите её");
    EXPECT_EQ(testkit::tree_snapshot(mods_dir()),
              (std::map<std::string, std::string>{{"a.jar", "/"}, {"a.jar/inside.txt", "mine"}}));
    EXPECT_TRUE(user_mods()["modrinth:A"].is_null());
    // Besides the pack's own folder nothing may be left over next to it, so the failed install has
    // cleaned up whatever it put there.
    for (const auto &e : fs::directory_iterator(store::game_dir()))
        EXPECT_EQ(e.path().filename(), "fab");
}

// The pack is removed while the install looks its mod up, or while it downloads it: the install
// fails with the reason, and leaves no folder, no record and no mod of the removed pack.
TEST_F(Install, APackRemovedMidwayGetsNoFolderRecordOrModBack) {
    modrinth_mod("A", {});
    struct Case {
        std::string held; // the request the install waits at
        bool deleteFiles;
    };
    // The removal falls once in the catalogue lookup and twice in the download, the latter with
    // the pack's files kept and with them deleted.
    for (const Case &c :
         {Case{"/v2/project/A", true}, Case{"/f/a.jar", false}, Case{"/f/a.jar", true}}) {
        // Each round makes its own pack through the command and uses the id that it answers,
        // because the round ends with that pack removed.
        auto made = api::dispatch(
            "packs:create", Json{{"name", "Своя"},
                                 {"minecraft", "1.20.1"},
                                 {"loader", Json{{"type", "fabric"}, {"version", "0.15.0"}}}});
        ASSERT_TRUE(made.ok()) << made.error();
        const std::string pack = made->get<std::string>();
        const std::string what = c.held + (c.deleteFiles ? ", files deleted" : ", files kept");
        put_mod_file("own.jar", "own", pack);
        auto hold = std::make_shared<testkit::Hold>();
        // The two held paths live on different fakes: a path under /v2/ belongs to Modrinth, the
        // other to the file host.
        const bool lookup = c.held.starts_with("/v2/");
        if (lookup)
            modrinth.route(c.held, json_reply(Json{{"title", "Mod A"}}).held(hold));
        else
            files.route(c.held, Reply::ok("jar A").held(hold));
        // An error to begin with, so that an answer which was never written does not pass for a
        // success.
        api::CommandResult answer = util::err("");
        std::thread installing([&] {
            answer = api::dispatch("mods:install",
                                   Json{{"packId", pack}, {"source", "modrinth"}, {"id", "A"}});
        });
        const bool arrived = hold->wait_arrived();
        // By now the install is waiting at the held request, so the removal falls in the middle of
        // it. The wait's outcome is asserted only after the join, as the thread has to be finished
        // before the test may leave.
        if (arrived) {
            EXPECT_TRUE(
                run("packs:remove", Json{{"id", pack}, {"deleteFiles", c.deleteFiles}}).is_null());
        }
        hold->open();
        installing.join();
        ASSERT_TRUE(arrived) << c.held << " never asked for";
        // A success is turned into text as well, so one comparison covers both outcomes and a
        // failure prints what the install answered.
        EXPECT_EQ(answer.ok() ? "answered " + answer->dump() : answer.error(),
                  "Сборку удалили, пока ставился мод")
            << what;
        // The folder must exist exactly when the files were to be kept. If it were there after a
        // deletion, the install would have made it anew.
        EXPECT_EQ(fs::exists(store::game_dir() / pack), !c.deleteFiles) << what;
        if (!c.deleteFiles) {
            EXPECT_EQ(testkit::tree_snapshot(mods_dir(pack)),
                      (std::map<std::string, std::string>{{"own.jar", "own"}}));
        }
        // The store's own document is read under its lock, since the pack is gone and its records
        // must be gone with it. The lock is released at the end of the round, before the next one
        // runs its commands.
        auto g = store::lock();
        EXPECT_FALSE(util::member(g.doc(), "userMods").contains(pack)) << what;
        // Puts the ordinary replies back for both the project and the file, or the next round
        // would still meet the hold of this one.
        modrinth_mod("A", {});
    }
}

TEST_F(Install, ASwitchedOffDependencyCountsAsPresent) {
    modrinth_mod("A", {"B"});
    modrinth_mod("B", {});
    // The folder has B.jar.disabled, the catalogue offers b.jar. Both the letter case and the
    // suffix are overlooked when deciding whether the dependency is there.
    put_mod_file("B.jar.disabled", "off");
    EXPECT_EQ(install("modrinth", "A")["installed"], (Json{"Mod A"}));
    EXPECT_EQ(downloads(), (std::vector<std::string>{"/f/a.jar"}));
    // The switched-off mod must not come back as a second, active copy under the plain name.
    EXPECT_FALSE(fs::exists(mods_dir() / "b.jar"));
    EXPECT_EQ(testkit::read_all(mods_dir() / "B.jar.disabled"), "off");
}

TEST_F(Install, SwitchesAndRemovalsAnswerWhileADownloadRuns) {
    modrinth_mod("A", {});
    auto hold = std::make_shared<testkit::Hold>();
    files.route("/f/a.jar", Reply::ok("jar A").held(hold));
    put_mod_file("own.jar");
    put_mod_file("r.jar");
    catalog::store_user_mod("fab", "modrinth:R", Json{{"fileName", "r.jar"}});
    Json installed;
    std::thread installing([&] { installed = install("modrinth", "A"); });
    // FAIL leaves the function, so the thread is let go and joined first. Only after the join is
    // it also right to read `installed`, which the thread writes.
    if (!hold->wait_arrived()) {
        hold->open();
        installing.join();
        FAIL() << "the install never reached its download: " << installed;
    }
    // One command that renames a file and one that deletes a file and its record. Neither touches
    // the mod being downloaded.
    const std::vector<std::pair<std::string, Json>> commands = {
        {"mods:toggle", Json{{"packId", "fab"}, {"fileName", "own.jar"}, {"enabled", false}}},
        {"mods:remove", Json{{"packId", "fab"}, {"source", "modrinth"}, {"id", "R"}}}};
    for (const auto &[name, arg] : commands) {
        // Run on its own thread so that a command that blocks can be noticed. A future from
        // std::async waits in its destructor, so the task has to be able to finish before the loop
        // goes on.
        auto answer = std::async(std::launch::async, [&] { return api::dispatch(name, arg); });
        const bool answered =
            answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!answered)
            hold->open(); // let the install end, so the command can answer at all
        EXPECT_TRUE(answered) << name << " waited for the download";
        const api::CommandResult r = answer.get();
        EXPECT_TRUE(r.ok()) << name << ": " << r.error();
    }
    EXPECT_TRUE(fs::exists(mods_dir() / "own.jar.disabled"));
    EXPECT_FALSE(fs::exists(mods_dir() / "r.jar"));
    EXPECT_FALSE(user_mods().contains("modrinth:R"));
    // The download was held through both commands. It is now let finish, and the install has to
    // succeed in the folder that changed meanwhile.
    hold->open();
    installing.join();
    EXPECT_EQ(installed["installed"], (Json{"Mod A"}));
    EXPECT_EQ(testkit::read_all(mods_dir() / "a.jar"), "jar A");
}

TEST_F(Install, TwoInstallsSharingADependencyFetchItOnce) {
    modrinth_mod("A", {"B"});
    modrinth_mod("C", {"B"});
    modrinth_mod("B", {});
    // 64 KiB in pieces of 4096 bytes are 16 pieces with 5 ms between them, so the download lasts
    // long enough for the second install to arrive while it runs.
    const std::string body(64 * 1024, 'b');
    files.route("/f/b.jar", Reply::slow(body, 4096, std::chrono::milliseconds(5)));
    Json first, second;
    std::thread one([&] { first = install("modrinth", "A"); });
    std::thread two([&] { second = install("modrinth", "C"); });
    one.join();
    two.join();
    // One request for two installs: whichever comes later has to find B there and not fetch it
    // again. The full body also shows that the two did not mix their writing.
    EXPECT_EQ(files.hits("/f/b.jar"), 1u);
    EXPECT_EQ(testkit::read_all(mods_dir() / "b.jar"), body);
    auto keys = record_keys();
    // Which thread comes first is not fixed, so the order of the records is not either; they are
    // sorted before the comparison.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"modrinth:A", "modrinth:B", "modrinth:C"}));
    // Three in total for A, C and B: the shared dependency is reported by one of the two installs
    // and not by both.
    EXPECT_EQ(first["installed"].size() + second["installed"].size(), 3u);
}

TEST_F(Install, HostileFileNamesAreRefused) {
    // The name with a zero byte is given with its length of 8, because a string built from the
    // pointer alone would end at "nul". The empty name and ".." are covered too.
    const std::vector<std::string> names = {"../evil.jar", "sub/evil.jar", "a\\evil.jar",
                                            "c:evil.jar", "", "..", std::string("nul\0.jar", 8),
                                            "tab\t.jar",
                                            // the download's own temporary name
                                            "evil.jar.part"};
    for (const std::string &name : names) {
        modrinth.route("/v2/project/H", json_reply(Json{{"title", "H"}}));
        // A real file is hosted under a harmless name. If one of the names were let through, the
        // download would succeed and show up in downloads() below.
        modrinth_versions(
            "H", Json::array(
                     {Json{{"files", Json::array({Json{{"filename", name},
                                                       {"url", host_file("h.jar", "evil")}}})}}}));
        EXPECT_EQ(
            fails("mods:install", Json{{"packId", "fab"}, {"source", "modrinth"}, {"id", "H"}}),
            "Неверное имя файла")
            << name;
    }
    EXPECT_TRUE(downloads().empty());
    // Null, not an empty object: no record was ever begun for the pack.
    EXPECT_TRUE(user_mods().is_null());
    // This is where "../evil.jar" would lead from the mods folder, one level up in the pack's own
    // folder.
    EXPECT_FALSE(fs::exists(store::game_dir() / "fab" / "evil.jar"));
}

TEST_F(Install, WaitsForTheGameAndTheInstallToEnd) {
    modrinth_mod("A", {});
    api::BusyGuard busy;
    ASSERT_TRUE(busy.ok());
    EXPECT_EQ(fails("mods:install", Json{{"packId", "fab"}, {"source", "modrinth"}, {"id", "A"}}),
              "Дождитесь окончания установки или закройте игру");
    // The install is refused before its first lookup, so the catalogue is not asked on behalf of a
    // command that cannot run.
    EXPECT_EQ(modrinth.requests().size(), 0u);
}

} // namespace

namespace {

using namespace cattest;

// Takes over the helpers of Install, so these tests can install real mods before or after they set
// up links.
class PackFolderLinks : public Install {};

TEST_F(PackFolderLinks, AFileLinkAtTheNameIsReplacedNeverWrittenThrough) {
    const fs::path outside = env.root() / "outside";
    testkit::write_all(outside / "victim.jar", "keep");
    fs::create_directories(mods_dir());
    // A link under the mod's own name that leads nowhere (a write through it would make the
    // file it names), and one under its download's working name.
    fs::create_symlink(outside / "made.jar", mods_dir() / "a.jar");
    // Writing through this link would change victim.jar, and writing through the one above would
    // create made.jar. The snapshot of `outside` further down rules out both at once.
    fs::create_symlink(outside / "victim.jar", mods_dir() / "a.jar.part");
    modrinth_mod("A", {});
    EXPECT_EQ(install("modrinth", "A")["installed"], (Json{"Mod A"}));
    EXPECT_FALSE(fs::is_symlink(mods_dir() / "a.jar"));
    EXPECT_EQ(testkit::read_all(mods_dir() / "a.jar"), "jar A");
    // The whole folder is compared: victim.jar still holds "keep", and no made.jar has appeared
    // beside it.
    EXPECT_EQ(testkit::tree_snapshot(outside),
              (std::map<std::string, std::string>{{"victim.jar", "keep"}}));
    // A link that leads to a jar is that jar: there already, and left as it is.
    fs::create_symlink(outside / "victim.jar", mods_dir() / "b.jar");
    modrinth_mod("B", {});
    install("modrinth", "B");
    EXPECT_TRUE(fs::is_symlink(mods_dir() / "b.jar"));
    // Only a.jar was requested. The dangling link counted as absent and was replaced, while this
    // one leads to a file and so counts as the mod.
    EXPECT_EQ(downloads(), (std::vector<std::string>{"/f/a.jar"}));
}

// A mods folder shared between packs with a link is the one the game loads from: listed,
// installed into, switched and removed in, and the link itself stays as it is.
TEST_F(PackFolderLinks, ALinkedModsFolderIsUsedAsTheGameUsesIt) {
    const fs::path shared = env.root() / "shared mods";
    testkit::write_all(shared / "old.jar", "old");
    // Only the pack's folder is created here. The mods folder inside it must not exist yet, as the
    // link takes its name.
    fs::create_directories(store::game_dir() / "frg");
    fs::create_directory_symlink(shared, mods_dir("frg"));
    modrinth_mod("B", {});
    const Json b{{"packId", "frg"}, {"source", "modrinth"}, {"id", "B"}};
    EXPECT_EQ(run("mods:install", b)["installed"], (Json{"Mod B"}));
    EXPECT_EQ(testkit::read_all(shared / "b.jar"), "jar B");
    // The list gives the file name without the .disabled suffix, so " off" is added here to make
    // the state visible in the comparison.
    const auto names = [&] {
        std::vector<std::string> out;
        for (const Json &e : run("mods:all", "frg"))
            out.push_back(e["fileName"].get<std::string>() + (e["enabled"] == true ? "" : " off"));
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"b.jar", "old.jar"}));
    EXPECT_TRUE(
        run("mods:toggle", Json{{"packId", "frg"}, {"fileName", "b.jar"}, {"enabled", false}})
            .is_null());
    EXPECT_TRUE(fs::exists(shared / "b.jar.disabled"));
    EXPECT_EQ(names(), (std::vector<std::string>{"b.jar off", "old.jar"}));
    // The record says b.jar while the folder now holds b.jar.disabled. The removal has to find it
    // under that name, inside the shared folder.
    EXPECT_TRUE(run("mods:remove", b).is_null());
    // Only the mod's own file went. old.jar has no record, belongs to the shared folder, and
    // stays.
    EXPECT_EQ(testkit::tree_snapshot(shared),
              (std::map<std::string, std::string>{{"old.jar", "old"}}));
    EXPECT_TRUE(fs::is_symlink(mods_dir("frg")));
}

// A jar linked from elsewhere: the link is what is switched and removed, never what it leads to.
TEST_F(PackFolderLinks, ALinkedJarIsSwitchedAndRemovedAsTheLinkItself) {
    modrinth_mod("B", {});
    // Installed first to get a record, which the removal at the end needs: without one it would
    // delete nothing.
    EXPECT_EQ(install("modrinth", "B")["installed"], (Json{"Mod B"}));
    // The player put the jar elsewhere and linked it in.
    const fs::path outside = env.root() / "outside";
    testkit::write_all(outside / "kept.jar", "kept");
    // The installed file has to be out of the way before the link can be made under the same name.
    fs::remove(mods_dir() / "b.jar");
    fs::create_symlink(outside / "kept.jar", mods_dir() / "b.jar");
    EXPECT_TRUE(
        run("mods:toggle", Json{{"packId", "fab"}, {"fileName", "b.jar"}, {"enabled", false}})
            .is_null());
    // Switching off renamed the link itself. Had it moved or copied the target, there would be a
    // regular file here, or kept.jar would be gone from its place.
    EXPECT_TRUE(fs::is_symlink(mods_dir() / "b.jar.disabled"));
    EXPECT_EQ(testkit::read_all(mods_dir() / "b.jar.disabled"), "kept");
    EXPECT_TRUE(
        run("mods:remove", Json{{"packId", "fab"}, {"source", "modrinth"}, {"id", "B"}}).is_null());
    // The status is taken of the link itself. Asking by path would follow the link, and a link
    // left behind with its target gone would then pass for removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(mods_dir() / "b.jar.disabled")));
    EXPECT_EQ(testkit::read_all(outside / "kept.jar"), "kept");
}

} // namespace
