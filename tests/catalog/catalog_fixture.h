/*
 * Gives each test a fresh set of packs and servers and lets it call commands through
 * api::dispatch. SetUp publishes the packs held in the packs member; a test that edits them has to
 * call serve_packs again before the commands see the change. Files to download are put on the host
 * with host_file, while put_mod_file writes straight into a pack's mods folder. run and fails then
 * send a command and check that it succeeded or was refused.
 */
#pragma once
// Shared set-up of the catalogue tests: the pack-source fakes (makers' site, Modrinth,
// CurseForge), a file host for the mod downloads, and a curated list with one pack of each kind.
#include <gtest/gtest.h>

#include <string>

#include "api/dispatch.h"
#include "catalog/context.h"
#include "sources/sources_fixture.h"
#include "support/recorder.h"

namespace cattest {

using namespace srctest;
using testkit::Reply;

// Where own_list serves the mod list and where the tests count how often it was fetched.
inline const std::string kModsPath = "/packs/mods.json";

// A Modrinth file address of the CDN, naming its project.
inline std::string cdn_url(const std::string &project) {
    return "https://cdn.modrinth.com/data/" + project + "/versions/v1/" + project + ".jar";
}

// The pack has a single version "1" and uses its id as its name. An empty object as loader makes a
// pack without a loader type.
inline Json curated_pack(const std::string &id, const std::string &mc, const Json &loader,
                         Json files = Json::array()) {
    return Json{{"id", id},
                {"name", id},
                {"minecraft", mc},
                {"loader", loader},
                {"versions", Json::array({Json{{"version", "1"}, {"files", std::move(files)}}})}};
}

class CatalogTest : public SourcesTest {
  protected:
    // The base set-up comes first because serve_packs needs its site server. The own list is
    // cached outside the fixture, so it is cleared here and again in TearDown to keep one test's
    // list out of the next.
    void SetUp() override {
        SourcesTest::SetUp();
        catalog::testing::reset_own_catalog();
        // The order matters to tests that replace an entry by index: 0 is fab, 1 is frg, 2 is van.
        packs = Json::array(
            {curated_pack(
                 "fab", "1.20.1", Json{{"type", "fabric"}, {"version", "0.15.0"}},
                 Json::array({Json{{"path", "mods/shipped.jar"}, {"url", cdn_url("AANobbMI")}}})),
             curated_pack("frg", "1.20.1", Json{{"type", "forge"}}),
             curated_pack("van", "1.20.1", Json{{"type", "vanilla"}})});
        serve_packs();
    }
    void TearDown() override {
        catalog::testing::reset_own_catalog();
        SourcesTest::TearDown();
    }

    // The caches are dropped after the new route is set; otherwise a pack list read earlier could
    // still be answered.
    void serve_packs() {
        site.route(kCuratedPath, json_reply(Json{{"version", 1}, {"packs", packs}}));
        sources::testing::reset_caches();
    }
    // This leaves the cached list alone, so a test that has already fetched one successfully must
    // reset or age the cache to see the new list.
    void own_list(const Json &mods) { site.route(kModsPath, json_reply(mods)); }

    // A file on the file host; answers its address.
    std::string host_file(const std::string &name, const std::string &bytes) {
        files.route("/f/" + name, Reply::ok(bytes));
        return files.url("/f/" + name);
    }
    fs::path mods_dir(const std::string &pack = "fab") const {
        return store::game_dir() / pack / "mods";
    }
    void put_mod_file(const std::string &name, const std::string &bytes = "x",
                      const std::string &pack = "fab") {
        testkit::write_all(mods_dir(pack) / name, bytes);
    }
    // The lock is held while the document is read, and the result is returned by value, so it can
    // be used after the lock is gone.
    static Json user_mods(const std::string &pack = "fab") {
        auto g = store::lock();
        return util::member(util::member(g.doc(), "userMods"), pack);
    }
    // A failed command is reported with its error but does not stop the test; the caller goes on
    // with null.
    static Json run(const std::string &command, const Json &arg) {
        auto r = api::dispatch(command, arg);
        EXPECT_TRUE(r.ok()) << command << ": " << r.error();
        return r.ok() ? *r : Json();
    }
    // If the command unexpectedly succeeds, the test is marked failed and the caller gets an empty
    // string.
    static std::string fails(const std::string &command, const Json &arg) {
        auto r = api::dispatch(command, arg);
        EXPECT_FALSE(r.ok()) << command << " answered " << (r.ok() ? r->dump() : "");
        return r.ok() ? std::string() : r.error();
    }

    Json packs;
    testkit::FakeServer files;
    testkit::UiRecorder recorder;
};

} // namespace cattest
