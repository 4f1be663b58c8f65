/*
 * Runs the pack-source code against local servers, so the code under test keeps using public
 * addresses while an endpoint table leads them to the fakes. A test first registers replies, then
 * calls the code, and at the end reads what the fakes recorded. Endpoints, mirrors, store and
 * source caches are shared by the whole process, so the fixture resets them before and after each
 * test. Anything a test stores must therefore be written after SetUp.
 */
#pragma once
// Shared set-up of the pack-source tests: a private environment, fakes of the makers' site and
// its mirror, Modrinth, CurseForge and the loader services, every address pointed at them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "net/endpoints.h"
#include "net/http.h"
#include "sources/pack_list.h"
#include "sources/versions.h"
#include "store/store.h"
#include "support/clock.h"
#include "support/fake_server.h"
#include "support/temp_env.h"

namespace srctest {

using util::Json;
namespace fs = std::filesystem;

// The trailing slashes belong to the keys: they are matched with fake addresses that end in a
// slash too.
inline const std::string kSite = "https://zelto.su/";
inline const std::string kSiteMirror =
    "https://raw.githubusercontent.com/zelto-launcher/zelto/main/";
inline const std::string kCuratedPath = "/packs/modpacks.json";
// The CurseForge fake of the fixture expects exactly this key, so a test has to pass it to set_key
// before its searches are answered.
inline const std::string kCfKey = "cf-test-key";

// Paths start from the source directory given by the build, so the tests do not depend on the
// working directory.
inline std::string fixture_text(const std::string &name) {
    return testkit::read_all(fs::path(ZELTO_SOURCE_DIR) / "tests" / "fixtures" / name);
}
inline Json fixture_json(const std::string &name) {
    return Json::parse(fixture_text(name));
}
// The document is turned into text at once, so later changes to it do not reach a reply that is
// already routed.
inline testkit::Reply json_reply(const Json &doc) {
    return testkit::Reply::ok(doc.dump(), "application/json");
}

// CurseForge as it behaves: every answer needs the right x-api-key (403 otherwise), payloads
// wrapped in `data`. Counts and records every request it receives.
class CurseforgeFake {
  public:
    // Starts listening on a free port and returns only once the server runs. The id patterns
    // accept digits only, so they never take the search path.
    explicit CurseforgeFake(std::string key) : key_(std::move(key)) {
        server_.Get(R"(/v1/mods/search)", [this](const auto &req, auto &res) {
            answer(req, res, [this](const httplib::Request &) { return search_; });
        });
        // This answer is sent just as the test stored it, while the project route below adds the
        // data wrapper itself. An unknown id gives null, which answer() turns into a 404.
        server_.Get(R"(/v1/mods/(\d+)/files)", [this](const auto &req, auto &res) {
            answer(req, res, [this](const httplib::Request &r) {
                auto it = files_.find(r.matches[1].str());
                return it == files_.end() ? Json() : it->second;
            });
        });
        server_.Get(R"(/v1/mods/(\d+))", [this](const auto &req, auto &res) {
            answer(req, res, [this](const httplib::Request &r) {
                auto it = projects_.find(r.matches[1].str());
                return it == projects_.end() ? Json() : Json{{"data", it->second}};
            });
        });
        // One request per connection, so stopping never waits for an idle kept-alive client.
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the loop runs would be lost and leave the loop waiting for ever.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~CurseforgeFake() {
        // The listening loop has to end before the join, or the join would wait for ever.
        // Destroying a thread that was never joined would end the process.
        server_.stop();
        thread_.join();
    }

    // Includes /v1 because the public address it stands for in the endpoint table ends in /v1 as
    // well.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
    // The setters take the lock because the server's threads read the same data while a test
    // changes it.
    void project(const std::string &id, Json data) {
        std::lock_guard lk(mu_);
        projects_[id] = std::move(data);
    }
    void files(const std::string &id, Json answer) {
        std::lock_guard lk(mu_);
        files_[id] = std::move(answer);
    }
    void search(Json answer) {
        std::lock_guard lk(mu_);
        search_ = std::move(answer);
    }
    size_t count() const { return count_.load(); }
    // The request targets (path and query) in the order they came.
    std::vector<std::string> targets() const {
        std::lock_guard lk(mu_);
        return targets_;
    }

  private:
    // Handles the parts common to the routes: count, record, check the key, then build the body.
    // Refused requests are counted and recorded too, so a count of 0 means that nothing reached a
    // route. The lock is held while make runs, so make must not take it again.
    template <typename Make>
    void answer(const httplib::Request &req, httplib::Response &res, Make make) {
        ++count_;
        std::lock_guard lk(mu_);
        targets_.push_back(req.target);
        if (req.get_header_value("x-api-key") != key_) {
            res.status = 403;
            res.set_content(R"({"error":"forbidden"})", "application/json");
            return;
        }
        Json doc = make(req);
        if (doc.is_null()) {
            res.status = 404;
            return;
        }
        res.set_content(doc.dump(), "application/json");
    }

    std::string key_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<size_t> count_{0};
    // Mutable so that targets() can lock it while staying const.
    mutable std::mutex mu_;
    std::map<std::string, Json> projects_, files_;
    Json search_;
    std::vector<std::string> targets_;
};

// Gives each test its own environment, servers and clean shared state. A derived fixture must call
// this SetUp first and may then replace the endpoint table, followed by a reload.
class SourcesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testkit::write_endpoints(env.root(),
                                 {{kSite, site.url("/")},
                                  {kSiteMirror, mirror.url("/")},
                                  {"https://api.modrinth.com/v2", modrinth.url("/v2")},
                                  {"https://api.curseforge.com/v1", curseforge.base()},
                                  {"https://meta.fabricmc.net", meta.url("/fabric")},
                                  {"https://meta.quiltmc.org", meta.url("/quilt")},
                                  {"https://files.minecraftforge.net", meta.url("/forge")},
                                  {"https://maven.neoforged.net", meta.url("/neoforge")}});
        // Must follow the write above, since it is what makes the new endpoint table take effect.
        reset();
    }
    // Clears the shared state while the environment and the servers still exist, because members
    // are destroyed only after TearDown.
    void TearDown() override { reset(); }
    static void reset() {
        net::reload_endpoints_for_tests();
        net::reset_mirrors_for_tests();
        store::reset_for_tests();
        sources::testing::reset_caches();
        sources::testing::reset_version_cache();
    }

    // Other settings survive this call: tests that stored gameDir earlier still find their cache
    // there afterwards.
    static void set_key(const std::string &key) {
        store::set_settings(Json{{"curseforgeApiKey", key}});
    }
    // The guard is held from the change to the save, so no other user of the store can get in
    // between.
    static void put_store(const std::string &key, Json value) {
        auto guard = store::lock();
        guard.doc()[key] = std::move(value);
        store::save(guard);
    }
    // A Modrinth project and its versions on the fake.
    void modrinth_pack(const std::string &id, const Json &project, const Json &versions) {
        modrinth.route("/v2/project/" + id, json_reply(project));
        modrinth.route("/v2/project/" + id + "/version", json_reply(versions));
    }

    // Members are destroyed in reverse order, so the environment outlives the servers declared
    // after it.
    testkit::TempEnv env;
    testkit::FastSleeper sleeper;
    testkit::FakeServer site, mirror, modrinth, meta;
    CurseforgeFake curseforge{kCfKey};
};

} // namespace srctest
