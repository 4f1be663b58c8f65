// Play through the real dispatcher, offline: the curated list, the pack's mods, the game files,
// Adoptium and the client all come from fakes on loopback, and Java is a small runtime made
// here with jlink.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "api/dispatch.h"
#include "api/offline_game.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "sources/pack_list.h"
#include "store/store.h"
#include "support/fake_server.h"
#include "support/java_kit.h"
#include "support/recorder.h"
#include "support/temp_env.h"
#include "support/zip_kit.h"

namespace {

using namespace e2e;

// The path at which the fake server receives requests for the pack list, once the site's prefix
// has been redirected to /site/. file_requests() leaves it out of its count.
constexpr const char *kCurated = "/site/packs/modpacks.json";
// Has to equal what is left of the Adoptium address after its host is replaced by /adoptium;
// otherwise the launcher's request would miss the route.
constexpr const char *kAdoptium = "/adoptium/v3/assets/latest/17/hotspot";

// Sends every outside address the launcher uses in these tests to one local server and gives each
// test its own data folder. The members are destroyed in reverse order, the recorder first and the
// temporary folder last, so the server goes before the folder that holds the files it was set up
// from.
class OfflinePlay : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<std::pair<std::string, std::string>> prefixes;
        for (auto &[real, local] : kHosts)
            prefixes.emplace_back(real, server.url(local));
        prefixes.emplace_back("https://api.adoptium.net", server.url("/adoptium"));
        prefixes.emplace_back("https://api.modrinth.com/v2", server.url("/modrinth"));
        prefixes.emplace_back("https://zelto.su/", server.url("/site/"));
        prefixes.emplace_back("https://raw.githubusercontent.com/zelto-launcher/zelto/main/",
                              server.url("/mirror/"));
        // The order matters: the table of replaced addresses has to be written before it is
        // reloaded. The resets that follow clear state kept for the whole process, which would
        // otherwise carry mirrors, store data or pack lists over from the previous test.
        testkit::write_endpoints(env.root(), prefixes);
        net::reload_endpoints_for_tests();
        net::reset_mirrors_for_tests();
        store::reset_for_tests();
        sources::testing::reset_caches();
        (void)serve_game(server, env.root() / "build");
        serve_java();
        // No curated packs at the start; a test that needs some replaces this route with its own
        // list.
        serve_curated({});
    }
    void TearDown() override {
        // A game still running would outlive the test's folders.
        for (int i = 0; i < 500 && api::is_busy(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Serves the small runtime together with the metadata that leads to it. If the runtime could
    // not be built it adds no routes, and the tests that start a game skip themselves through
    // java_ready().
    void serve_java() {
        const testkit::RuntimeArchive &rt = testkit::small_runtime_archive();
        if (!rt.error.empty())
            return;
        const std::string bytes = testkit::read_all(rt.archive);
        server.route("/dl/jre.tar.gz", Reply::ok(bytes));
        const fs::path copy = env.root() / "jre.tar.gz";
        testkit::write_all(copy, bytes);
        std::string sum;
        // The checksum program reads a file, hence the copy. Its output is 64 hex digits followed
        // by the file name, so the first 64 characters are the sum.
        testkit::run_program("/usr/bin/sha256sum", {copy.string()}, &sum);
        server.route(kAdoptium,
                     Reply::ok(util::dump_compact(Json::array(
                                   {{{"binary",
                                      {{"package",
                                        {{"name", "OpenJDK17U-jre_x64_linux_hotspot.tar.gz"},
                                         {"link", server.url("/dl/jre.tar.gz")},
                                         {"checksum", sum.substr(0, 64)},
                                         {"size", bytes.size()}}}}}}})),
                               "application/json"));
    }
    // A mod of the curated pack, served at /mods/<name>.
    Json mod(const std::string &name, const std::string &body) {
        // The hash and size in the record are computed from the served body, so a download always
        // passes its check. A changed mod needs a new name, as with c.jar and c2.jar, because a
        // second route under the old name would no longer fit the first record.
        server.route("/mods/" + name, Reply::ok(body));
        return Json{{"path", "mods/" + name},
                    {"url", server.url("/mods/" + name)},
                    {"sha1", sha1_hex(body)},
                    {"size", body.size()}};
    }
    void serve_curated(const Json &packs) {
        server.route(kCurated, Reply::ok(Json{{"packs", packs}}.dump(), "application/json"));
    }
    bool java_ready() const { return testkit::small_runtime_archive().error.empty(); }

    // The ASSERT leaves only this helper when it fails; the calling test goes on and then fails at
    // its first play.
    void sign_in() { ASSERT_TRUE(api::dispatch("auth:offline", "Steve").ok()); }
    // Plays and waits for the end of the game; the game's last event.
    Json play_to_the_end(const Json &arg) {
        // Cleared first, so that the events and log lines read afterwards belong to this run
        // alone. A refused play returns null at once, without waiting for a game that will not
        // start.
        rec.clear();
        auto r = api::dispatch("packs:play", arg);
        EXPECT_TRUE(r.ok()) << r.error();
        if (!r.ok())
            return nullptr;
        EXPECT_TRUE(r->is_null());
        EXPECT_TRUE(wait_for_show(rec, 1));
        auto games = rec.events("game");
        return games.empty() ? Json() : games.back();
    }
    // Requests other than the pack list's (which the list asks for on its own schedule).
    size_t file_requests() const {
        // Adds 1 for each request whose path is not the list's.
        size_t n = 0;
        for (auto &r : server.requests())
            n += r.path != kCurated;
        return n;
    }
    fs::path pack_dir(const std::string &id) const { return env.data_dir() / "instances" / id; }

    testkit::TempEnv env;
    testkit::FakeServer server;
    testkit::UiRecorder rec;
};

// The order in which Play may report its stages. A run can leave some out, but may neither swap
// them nor return to one.
const std::vector<std::string> kStages = {"resolve", "check",  "download", "java",
                                          "game",    "launch", "done"};

// The stages of the progress events in order of first appearance, and whether the bar ever
// went back.
void expect_forward_progress(const std::vector<Json> &events) {
    std::vector<std::string> seen;
    float last = 0;
    for (const Json &e : events) {
        const std::string stage = util::str(e, "stage");
        // Neighbouring events of one stage count once. A stage seen earlier that turns up again
        // after another one is an error.
        if (seen.empty() || seen.back() != stage) {
            EXPECT_EQ(std::find(seen.begin(), seen.end(), stage), seen.end())
                << stage << " came back";
            seen.push_back(stage);
        }
        const float p = e["progress"].get<float>();
        // Equal values are allowed, so the bar may stand still but not go back, not even when the
        // stage changes.
        EXPECT_GE(p, last) << util::dump_compact(e);
        last = p;
    }
    // Every stage seen is one of Play's, in Play's order.
    size_t at = 0;
    // Each search starts where the previous stage was found. After "download" at index 2, "launch"
    // is found at 5 and skipping "java" and "game" is fine, but "check" at index 1 is no longer
    // found and fails.
    for (const std::string &s : seen) {
        auto it = std::find(kStages.begin() + static_cast<long>(at), kStages.end(), s);
        ASSERT_NE(it, kStages.end()) << s << " out of order: " << util::dump_compact(events);
        at = static_cast<size_t>(it - kStages.begin());
    }
    EXPECT_EQ(seen.back(), "done");
}

TEST_F(OfflinePlay, CustomVanillaPackStartsAndPlaysAgainWithoutDownloads) {
    // Building the runtime can fail on a machine without the needed tools; the test is then
    // skipped with the reason instead of failing.
    if (!java_ready())
        GTEST_SKIP() << testkit::small_runtime_archive().error;
    sign_in();
    auto id =
        api::dispatch("packs:create", Json{{"name", "Ваниль"},
                                           {"minecraft", "1.20.1"},
                                           {"loader", {{"type", "vanilla"}, {"version", ""}}}});
    ASSERT_TRUE(id.ok()) << id.error();
    // A null version and an empty server are accepted: the pack starts in the version it has and
    // joins no server.
    const Json arg = {{"packId", *id}, {"version", nullptr}, {"server", ""}};

    const Json end = play_to_the_end(arg);
    // The last game event must report a normal end: not running, exit code 0 and no crash.
    EXPECT_EQ(util::dump_compact(end), R"({"running":false,"code":0,"crash":null})");
    expect_forward_progress(rec.events("progress"));
    EXPECT_EQ(server.hits("/dl/jre.tar.gz"), 1u);
    // The game ran on the runtime from Adoptium, in the pack's folder.
    auto cmd = log_lines(rec, "cmd:");
    // Asserted because the first line is read right after it.
    ASSERT_FALSE(cmd.empty());
    EXPECT_EQ(fs::path(cmd[0]).filename(), "java");
    EXPECT_NE(cmd[0].find("/.java/17/"), std::string::npos) << cmd[0];
    EXPECT_EQ(log_lines(rec, "cwd:"), std::vector<std::string>{pack_dir(*id).string()});
    EXPECT_TRUE(fs::exists(pack_dir(*id) / "config/quorvane_cosmetics.json"));
    EXPECT_FALSE(api::is_busy());

    // Counted after the first play has fetched everything, so any difference after the second one
    // is a repeated download.
    const size_t requests = file_requests();
    const Json again = play_to_the_end(arg);
    EXPECT_EQ(again["code"], 0);
    EXPECT_EQ(file_requests(), requests);
}

TEST_F(OfflinePlay, CuratedFabricPackInstallsItsModsPlaysAndUpdatesKeepingWorlds) {
    if (!java_ready())
        GTEST_SKIP() << testkit::small_runtime_archive().error;
    sign_in();
    // Version 1.0 consists of a, b and c, version 1.1 of a and c2. The update therefore has one
    // file to keep, one to fetch and two to remove.
    const Json a = mod("a.jar", "mod a"), b = mod("b.jar", "mod b"), c = mod("c.jar", "mod c 1");
    const Json c2 = mod("c2.jar", "mod c 2");
    Json pack = {
        {"id", "zelto-fabric"},
        {"name", "Фабрик"},
        {"minecraft", "1.20.1"},
        {"loader", {{"type", "fabric"}, {"version", "0.15.0"}}},
        {"versions", Json::array({{{"version", "1.1"}, {"files", Json::array({a, c2})}},
                                  {{"version", "1.0"}, {"files", Json::array({a, b, c})}}})}};
    serve_curated(Json::array({pack}));
    const fs::path dir = pack_dir("zelto-fabric");

    // The version is named because the list puts 1.1 first, and the update below has to start from
    // the older one.
    const Json end = play_to_the_end(Json{{"packId", "zelto-fabric"}, {"version", "1.0"}});
    EXPECT_EQ(end["code"], 0) << util::dump_compact(end);
    expect_forward_progress(rec.events("progress"));
    EXPECT_EQ(log_lines(rec, "[main/INFO]: Setting user: "), std::vector<std::string>{"Steve"});
    EXPECT_EQ(testkit::read_all(dir / "mods/b.jar"), "mod b");
    auto state = api::dispatch("packs:state", "zelto-fabric");
    ASSERT_TRUE(state.ok());
    EXPECT_EQ((*state)["version"], "1.0");
    auto check = api::dispatch("packs:check", Json{{"packId", "zelto-fabric"}, {"version", "1.0"}});
    ASSERT_TRUE(check.ok()) << check.error();
    // Straight after the install nothing is missing, so neither files nor bytes are left to fetch.
    EXPECT_EQ(util::dump_compact(*check), R"({"count":0,"bytes":0})");

    // The player's worlds, then an update to a version with fewer files.
    fs::create_directories(dir / "saves/World/region");
    // The length has to be given: the text contains a zero byte as its third character and would
    // otherwise end after two bytes. Two bytes, the zero and the five letters make 8.
    testkit::write_all(dir / "saves/World/level.dat", std::string("\x1f\x8b\0level", 8));
    testkit::write_all(dir / "saves/World/region/r.0.0.mca", std::string(70000, 'r'));
    // Taken after the worlds are written and before the update, so it can be compared with the
    // folder afterwards.
    const auto worlds = testkit::tree_snapshot(dir / "saves");
    const size_t requests = file_requests();
    // No version is named this time, and the pack moves to 1.1, the first in its list.
    const Json updated = play_to_the_end(Json{{"packId", "zelto-fabric"}});
    EXPECT_EQ(updated["code"], 0);
    // a.jar is in both versions and already on disk, so c2.jar is the one request added.
    EXPECT_EQ(file_requests(), requests + 1) << "only the new mod is fetched";
    EXPECT_EQ(testkit::tree_snapshot(dir / "saves"), worlds);
    // Both files belonged to 1.0 and are missing from 1.1, so the update has to delete them; an
    // old mod left behind would still be loaded by the game.
    EXPECT_FALSE(fs::exists(dir / "mods/b.jar"));
    EXPECT_FALSE(fs::exists(dir / "mods/c.jar"));
    EXPECT_EQ(testkit::read_all(dir / "mods/c2.jar"), "mod c 2");
    std::vector<fs::path> backups;
    for (auto &e : fs::directory_iterator(dir / "backups"))
        backups.push_back(e.path());
    ASSERT_EQ(backups.size(), 1u);
    // The archive is named after the version that was replaced, not the new one.
    EXPECT_EQ(backups[0].filename().string().rfind("saves-1.0-", 0), 0u);
    std::string listing;
    // Listing the archive with a separate program shows that it can be read and that files deep in
    // the world's folder are in it.
    ASSERT_EQ(testkit::run_program("/usr/bin/bsdtar", {"-tf", backups[0].string()}, &listing), 0);
    EXPECT_NE(listing.find("saves/World/region/r.0.0.mca"), std::string::npos) << listing;
}

TEST_F(OfflinePlay, VersionAndAccountAreCheckedBeforeAnyDownload) {
    // Version parts compare as numbers: 1.1.9 is below the minimum 1.2 because 1 is less than 2,
    // and 1.10 is above it because 10 is more than 2, although as text it would sort lower.
    Json pack = {{"id", "zelto-server"},
                 {"minecraft", "1.20.1"},
                 {"minVersion", "1.2"},
                 {"versions",
                  Json::array({{{"version", "1.1.9"}, {"files", Json::array({mod("a.jar", "a")})}},
                               {{"version", "1.10"}, {"files", Json::array()}}})}};
    serve_curated(Json::array({pack}));
    // Version 1.10 meets the minimum, so the missing account is the one reason left to refuse.
    auto nobody =
        api::dispatch("packs:play", Json{{"packId", "zelto-server"}, {"version", "1.10"}});
    ASSERT_FALSE(nobody.ok());
    EXPECT_EQ(nobody.error(), "Сначала войдите в аккаунт");
    EXPECT_EQ(file_requests(), 0u);
    EXPECT_FALSE(api::is_busy());

    sign_in();
    // Without a version the first one listed is taken, 1.1.9, which is too old for the server.
    auto old = api::dispatch("packs:play", Json{{"packId", "zelto-server"}});
    ASSERT_FALSE(old.ok());
    EXPECT_EQ(old.error(), "Версия 1.1.9 устарела: для игры на сервере нужна 1.2 или новее. "
                           "Выберите новую версию и нажмите «Обновить».");
    EXPECT_EQ(file_requests(), 0u);
    EXPECT_FALSE(api::is_busy());
    // The flag is clear again: a check answers a count.
    auto check =
        api::dispatch("packs:check", Json{{"packId", "zelto-server"}, {"version", "1.1.9"}});
    ASSERT_TRUE(check.ok()) << check.error();
    // The version refused for playing can still be checked, and its one mod is not installed. A
    // flag left set by the refusals would give null here instead of a count.
    EXPECT_EQ((*check)["count"], 1);

    auto unknown = api::dispatch("packs:play", Json{{"packId", "nothing"}});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "Сборка не найдена");
}

TEST_F(OfflinePlay, ASecondPlayOrRepairWhileInstallingIsRefused) {
    const std::string body(400000, 'm');
    // 400000 bytes in pieces of 4096 make 98 pieces, so at 2 ms apiece the download lasts about
    // 0.2 s, the time in which the calls below have to find the launcher busy.
    server.route("/mods/slow.jar", Reply::slow(body, 4096, std::chrono::milliseconds(2)));
    Json pack = {
        {"id", "zelto-slow"},
        {"minecraft", "1.20.1"},
        {"versions", Json::array({{{"version", "1.0"},
                                   {"files", Json::array({{{"path", "mods/slow.jar"},
                                                           {"url", server.url("/mods/slow.jar")},
                                                           {"sha1", sha1_hex(body)},
                                                           {"size", body.size()}}})}}})}};
    serve_curated(Json::array({pack}));
    // The path leads to no runtime, yet the repair has to succeed: it checks the pack's files and
    // starts no game.
    store::set_settings(Json{{"javaPath", "/no/java/here"}});
    const Json arg = {{"packId", "zelto-slow"}};
    // The result type needs a value to begin with. The thread writes `first` before it sets
    // `ended`, so whoever sees the flag may read the result.
    api::CommandResult first = util::err("");
    std::atomic<bool> ended{false};
    std::thread repair([&] {
        first = api::dispatch("packs:repair", arg);
        ended = true;
    });
    // Waits until the download has really begun. The second condition ends the loop when the
    // repair fails early and the request never comes.
    while (server.hits("/mods/slow.jar") == 0 && !ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (ended) {
        // Joined before FAIL, which returns from the test: destroying a std::thread that is still
        // joinable ends the process.
        repair.join();
        FAIL() << "the repair ended before its download: " << (first ? "" : first.error());
    }
    for (const char *name : {"packs:play", "packs:repair"}) {
        auto r = api::dispatch(name, arg);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), "Уже идёт установка или запуск");
    }
    auto check = api::dispatch("packs:check", arg);
    ASSERT_TRUE(check.ok());
    // While an installation runs the check succeeds with null and gives no count, as the files are
    // changing under it.
    EXPECT_TRUE(check->is_null());
    auto set = api::dispatch("packs:setOptional", Json{{"packId", "zelto-slow"}, {"choice", {}}});
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error(), "Закройте игру, чтобы менять набор модов");
    EXPECT_TRUE(api::is_busy());
    repair.join();
    ASSERT_TRUE(first.ok()) << first.error();
    // The repair reports what it had to fetch, here the one mod with its full size.
    EXPECT_EQ(util::dump_compact(*first), R"({"count":1,"bytes":400000})");
    EXPECT_FALSE(api::is_busy());
    auto done = rec.events("progress");
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(util::dump_compact(done.back()),
              R"({"stage":"done","text":"Проверка закончена","progress":1})");
    EXPECT_EQ(testkit::read_all(pack_dir("zelto-slow") / "mods/slow.jar"), body);
}

// Forces both orders of a repair and a removal of the same pack by holding server answers back, so
// the outcome does not depend on lucky timing. Whichever starts second has to be refused.
TEST_F(OfflinePlay, ARemovalNeverInterleavesWithARepairOfThePack) {
    store::set_settings(Json{{"javaPath", "/no/java/here"}});
    // A pack imported from Modrinth with one mod. Its version answer and the mod's download
    // wait at the holds the test sets.
    const std::string id = "mr-held", body = "held mod";
    const fs::path archive = env.root() / "held.mrpack";
    // The hashes and sizes match the served bytes, so nothing but the holds can delay or stop the
    // installation.
    const Json index = {{"formatVersion", 1},
                        {"game", "minecraft"},
                        {"versionId", "1.0"},
                        {"name", "Held"},
                        {"files", Json::array({{{"path", "mods/held.jar"},
                                                {"hashes", {{"sha1", sha1_hex(body)}}},
                                                {"downloads", {server.url("/mods/held.jar")}},
                                                {"fileSize", body.size()}}})},
                        {"dependencies", {{"minecraft", "1.20.1"}}}};
    ASSERT_EQ(testkit::make_zip(archive, {{.name = "modrinth.index.json", .bytes = index.dump()}}),
              "");
    const std::string bytes = testkit::read_all(archive);
    server.route("/dl/held.mrpack", Reply::ok(bytes));
    server.route("/modrinth/project/held", Reply::ok(R"({"title":"Held"})", "application/json"));
    server.route("/modrinth/project/held/version",
                 Reply::ok(R"([{"id":"v1","version_number":"1.0","game_versions":["1.20.1"]}])",
                           "application/json"));
    // Replaces both routes, each with a hold or with nullptr for an answer that comes at once. The
    // holds are shared, so the test keeps its own handle to open them after the server has
    // received them.
    const auto serve = [&](std::shared_ptr<testkit::Hold> version,
                           std::shared_ptr<testkit::Hold> mod) {
        const Json answer = {{"files", Json::array({{{"url", server.url("/dl/held.mrpack")},
                                                     {"primary", true},
                                                     {"hashes", {{"sha1", sha1_hex(bytes)}}}}})}};
        server.route("/modrinth/version/v1",
                     Reply::ok(answer.dump(), "application/json").held(std::move(version)));
        server.route("/mods/held.jar", Reply::ok(body).held(std::move(mod)));
    };
    {
        auto g = store::lock();
        g.doc()["importedPacks"] =
            Json::array({{{"id", id}, {"source", "modrinth"}, {"modrinthId", "held"}}});
        store::save(g);
    }
    sources::testing::reset_caches();
    // Also makes sure that the pack exists before the first command, so a later failure to find it
    // means that it was removed.
    ASSERT_TRUE(sources::find_pack(id)); // the list is built and kept, as the page's would be

    // The repair first, inside its download: the removal is refused, the pack stays whole.
    auto downloading = std::make_shared<testkit::Hold>();
    serve(nullptr, downloading);
    api::CommandResult repaired = util::err("");
    std::thread repair([&] { repaired = api::dispatch("packs:repair", Json{{"packId", id}}); });
    // True once the repair's request has reached the held route. Otherwise the hold is opened
    // before the join, since a request arriving late would wait for it and the join would never
    // return.
    if (!downloading->wait_arrived()) {
        downloading->open();
        repair.join();
        FAIL() << "the repair never reached its download: " << (repaired ? "" : repaired.error());
    }
    auto refused = api::dispatch("packs:remove", Json{{"id", id}, {"deleteFiles", true}});
    // The hold is opened and the repair joined before the checks: a failing ASSERT leaves the
    // test, and a thread still joinable at that point would end the process.
    downloading->open();
    repair.join();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Дождитесь окончания установки или закройте игру");
    ASSERT_TRUE(repaired.ok()) << repaired.error();
    EXPECT_TRUE(sources::find_pack(id));
    EXPECT_FALSE(api::dispatch("packs:state", id)->is_null());
    EXPECT_EQ(testkit::read_all(pack_dir(id) / "mods/held.jar"), body);

    // The removal first: it has passed the dispatcher's busy test and waits for the store (the
    // test holds its lock) when the repair is posted. The repair must not go on to rebuild the
    // pack; were it let through, it would wait at its version answer until the removal ended.
    auto resolving = std::make_shared<testkit::Hold>();
    // Now the version answer is held and the mod is free, so a repair that is wrongly let through
    // stops early, before it can rebuild anything.
    serve(resolving, nullptr);
    api::CommandResult removed = util::err("");
    std::atomic<bool> repair_answered{false};
    std::thread removal, second;
    {
        // Holding the store's lock stops the removal between taking the busy flag and deleting the
        // records, the moment at which the repair must come in.
        auto store_held = store::lock();
        removal = std::thread([&] {
            removed = api::dispatch("packs:remove", Json{{"id", id}, {"deleteFiles", true}});
        });
        // The removal takes the flag before it reaches the store; the wait is only a bound.
        for (int i = 0; i < 3000 && !api::is_busy(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Started only after the flag has been seen, so the removal is certain to be first.
        // `repaired` can be used again because the thread that wrote it before has been joined.
        second = std::thread([&] {
            repaired = api::dispatch("packs:repair", Json{{"packId", id}});
            repair_answered = true;
        });
        // Refused at once, or let through as far as its version answer.
        for (int i = 0; i < 3000 && !repair_answered; ++i)
            if (resolving->wait_arrived(1, std::chrono::milliseconds(10)))
                break;
    }
    // Joined after the block above has released the store's lock; inside the block the removal
    // would wait for that lock and the join for the removal.
    removal.join();
    // Opened before the second join, so a repair that was let through can finish and be reported
    // as a failure instead of hanging the test.
    resolving->open();
    second.join();
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_FALSE(repaired.ok()) << "both answered success";
    if (!repaired.ok()) {
        EXPECT_EQ(repaired.error(), "Уже идёт установка или запуск");
    }
    // The removal has to be complete: the pack is gone from the list, its installed state is gone
    // and so is its folder.
    EXPECT_FALSE(sources::find_pack(id));
    EXPECT_TRUE(api::dispatch("packs:state", id)->is_null());
    EXPECT_FALSE(fs::exists(pack_dir(id)));
    EXPECT_FALSE(api::is_busy());
}

// The flag covers the removal of the pack's records, not the deletion of its folder, which takes
// seconds for a big pack: meanwhile another pack can be played.
TEST_F(OfflinePlay, ARemovalDeletesTheFolderWithoutTheBusyFlag) {
    auto id = api::dispatch("packs:create", Json{{"name", "Большая"}, {"minecraft", "1.20.1"}});
    ASSERT_TRUE(id.ok()) << id.error();
    const fs::path dir = pack_dir(*id);
    for (int i = 0; i < 10000; ++i) // about 0.1 s to delete
        testkit::write_all(dir / fmt::format("f{}", i), "");
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch has to exist before the removal starts, or the first deletions would go
    // unreported. IN_DELETE on a folder reports entries deleted from it.
    ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_DELETE), 0);
    api::CommandResult removed = util::err("");
    std::thread removal([&] {
        removed = api::dispatch("packs:remove", Json{{"id", *id}, {"deleteFiles", true}});
    });
    // The first file has gone: the deletion runs.
    pollfd ready{.fd = watch, .events = POLLIN, .revents = 0};
    // Waits up to 60 s for the first event. The result is kept and asserted only after the join,
    // as are the other checks, because leaving the test early would destroy a running thread.
    const bool deleting = ::poll(&ready, 1, 60000) == 1;
    bool other_pack_could_play = false;
    {
        // Takes the busy flag as another play would and gives it back at the end of the block.
        // ok() tells whether the flag was free at that moment.
        api::BusyGuard play;
        other_pack_could_play = play.ok();
    }
    std::error_code ec;
    // is_empty also returns false when the folder is already gone, which would look like files
    // left; the error code tells the two apart.
    const bool files_left = !fs::is_empty(dir, ec) && !ec;
    removal.join();
    ::close(watch);
    ASSERT_TRUE(deleting);
    // Without files left at this point the flag would have been tested after the deletion, and
    // finding it free would prove nothing.
    EXPECT_TRUE(files_left) << "the deletion ended before the flag was looked at";
    EXPECT_TRUE(other_pack_could_play);
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(sources::find_pack(id->get<std::string>()));
}

TEST_F(OfflinePlay, StateOptionalChoicesAndRemoval) {
    // An unknown pack is no error: its state is null and its optional choices are an empty object.
    EXPECT_TRUE(api::dispatch("packs:state", "never")->is_null());
    EXPECT_EQ(*api::dispatch("packs:optional", "never"), Json::object());
    // Stored and returned unchanged, including the key that does not name a mod switch but holds a
    // text.
    const Json choice = {{"shaders", false}, {"__profile", "low"}};
    ASSERT_TRUE(api::dispatch("packs:setOptional", Json{{"packId", "p"}, {"choice", choice}}).ok());
    EXPECT_EQ(*api::dispatch("packs:optional", "p"), choice);
    {
        // Puts a text where the object of choices belongs. Reading must then give an empty object,
        // and the next save has to replace the text instead of failing on it.
        auto g = store::lock();
        (*g)["optional"] = "broken";
        (*g)["installed"] = Json{{"p", {{"version", "2"}, {"installedAt", 5}, {"files", {}}}}};
    }
    EXPECT_EQ(*api::dispatch("packs:optional", "p"), Json::object());
    ASSERT_TRUE(api::dispatch("packs:setOptional", Json{{"packId", "p"}}).ok());
    EXPECT_EQ(util::dump_compact(*api::dispatch("packs:optional", "p")), "{}");
    // The answer holds the version and the time; the list of files kept in the same record is left
    // out.
    EXPECT_EQ(util::dump_compact(*api::dispatch("packs:state", "p")),
              R"({"version":"2","installedAt":5})");

    // Curated and malformed ids cannot be removed, even with a folder of that name.
    fs::create_directories(pack_dir("zelto-main"));
    // Four ways to be refused with the same message: a curated id, one that climbs out of the
    // folder, one with a space and one that is no text at all.
    for (const Json &id : {Json("zelto-main"), Json("my-../x"), Json("my-a b"), Json(5)}) {
        auto r = api::dispatch("packs:remove", Json{{"id", id}, {"deleteFiles", true}});
        ASSERT_FALSE(r.ok()) << id;
        EXPECT_EQ(r.error(), "Эту сборку нельзя удалить");
    }
    // The refusal has to come before any deletion, so the folder named by the first id is still
    // there.
    EXPECT_TRUE(fs::exists(pack_dir("zelto-main")));

    auto id = api::dispatch("packs:create", Json{{"name", "Моя"}, {"minecraft", "1.20.1"}});
    ASSERT_TRUE(id.ok()) << id.error();
    fs::create_directories(pack_dir(*id) / "saves/W");
    // Without deleteFiles the pack is removed from the launcher but the folder with the player's
    // world stays on disk.
    ASSERT_TRUE(api::dispatch("packs:remove", Json{{"id", *id}, {"deleteFiles", false}}).ok());
    EXPECT_TRUE(fs::exists(pack_dir(*id) / "saves/W"));
    auto other = api::dispatch("packs:create", Json{{"name", "Ещё"}, {"minecraft", "1.20.1"}});
    ASSERT_TRUE(other.ok());
    fs::create_directories(pack_dir(*other) / "mods");
    // With deleteFiles the folder goes too. The command returns after the deletion, so it can be
    // checked at once.
    ASSERT_TRUE(api::dispatch("packs:remove", Json{{"id", *other}, {"deleteFiles", true}}).ok());
    EXPECT_FALSE(fs::exists(pack_dir(*other)));
}

} // namespace
