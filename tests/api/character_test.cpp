// Character settings in the store and the accessory file in every installed pack.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "api/character.h"
#include "api/dispatch.h"
#include "auth/auth.h"
#include "store/store.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using util::Json;

// The whole file text is compared, so indentation and the absence of a final newline are fixed
// too.
const std::string kNone = "{\n  \"accessories\": []\n}";
// The halo comes before the cap although the test that expects this text sends the cap first: the
// order in the file does not follow the order of the patch.
const std::string kHaloCap = "{\n  \"accessories\": [\n    \"halo\",\n    \"cap\"\n  ]\n}";

// Starts each test with four installed records of which only "a" and "b" have a folder. "gone" has
// none, and "../x" would lead out of the game folder, so neither may get a file.
class Character : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            // The guard ends with the inner block, so the store is unlocked again before a test
            // calls run() or stored().
            auto g = store::lock();
            g.doc()["installed"] = Json{{"a", {{"version", "1"}}},
                                        {"b", {{"version", "2"}}},
                                        {"gone", {{"version", "3"}}},
                                        {"../x", {{"version", "4"}}}};
            store::save(g);
        }
        fs::create_directories(pack("a"));
        fs::create_directories(pack("b"));
    }
    // Dispatches one command and returns its value. A refusal is reported as a failure that does
    // not stop the test, and null is returned in place of the value.
    Json run(const char *name, Json arg = nullptr) {
        auto r = api::dispatch(name, std::move(arg));
        EXPECT_TRUE(r.ok()) << name;
        return r.ok() ? *r : Json();
    }
    static fs::path pack(const std::string &id) { return store::game_dir() / id; }
    static std::string file_of(const std::string &id) {
        return testkit::read_all(pack(id) / "config" / "quorvane_cosmetics.json");
    }
    // Returns a copy made under the store's lock, so the caller can compare it after the lock is
    // released.
    static Json stored(const std::string &account) {
        auto g = store::lock();
        return util::member(util::member(*g, "character"), account);
    }
    // Uses the result without a test, so an account has to be added first.
    static std::string selected_id() { return util::str(*auth::find_selected_account(), "id"); }
    testkit::TempEnv env;
};

TEST_F(Character, WithoutAnAccountEveryPackGetsAnEmptyList) {
    EXPECT_EQ(run("char:get"), (Json{{"account", nullptr}, {"cfg", nullptr}}));
    // Without an account there is nowhere to keep the patch: the halo is not stored and the packs
    // get the empty list, yet the command succeeds.
    EXPECT_EQ(run("char:set", Json{{"acc", {{"halo", {{"on", true}}}}}}), Json(nullptr));
    EXPECT_EQ(file_of("a"), kNone);
    EXPECT_EQ(file_of("b"), kNone);
    EXPECT_FALSE(fs::exists(pack("gone")));
    // This is where the id "../x" ends up when it is joined to the game folder.
    EXPECT_FALSE(fs::exists(store::game_dir().parent_path() / "x"));
    auto g = store::lock();
    EXPECT_FALSE(g->contains("character"));
}

TEST_F(Character, StateDefaultsPatchAndFile) {
    ASSERT_TRUE(auth::add_offline_account("Steve").ok());
    const std::string id = selected_id();
    Json info = run("char:get");
    EXPECT_EQ(info["account"], (Json{{"id", id}, {"name", "Steve"}, {"type", "offline"}}));
    EXPECT_EQ(info["cfg"].dump(), R"({"variant":"classic","base":null,"colors":{},"acc":{}})");

    // A stored key the back end does not know survives, after the defaults.
    {
        auto g = store::lock();
        g.doc()["character"] = Json{{id, {{"extra", 1}, {"variant", "slim"}}}};
    }
    // The wings are on only as the text "true", not as a boolean, so they are stored but left out
    // of the file.
    Json acc = {{"wings", {{"on", "true"}}},
                {"halo_dark", {{"on", true}}},
                {"cap", {{"on", true}, {"color", "#fff"}}}};
    run("char:set", Json{{"acc", acc}, {"colors", {{"hair", "#000"}}}, {"unknown", 5}});
    // The stored object starts with the default keys in their order, holding the old variant and
    // the new colors and acc. "extra" was stored earlier and survives, while "unknown" from the
    // patch is dropped.
    EXPECT_EQ(stored(id).dump(),
              R"({"variant":"slim","base":null,"colors":{"hair":"#000"},"acc":)" + acc.dump() +
                  R"(,"extra":1})");
    EXPECT_EQ(file_of("a"), "{\n  \"accessories\": [\n    \"cap\",\n    \"halo_dark\"\n  ]\n}");

    run("char:set", Json{{"acc", {{"cap", {{"on", true}}}, {"halo", {{"on", true}}}}}});
    EXPECT_EQ(file_of("b"), kHaloCap);
    // A patch that is no object changes nothing, so the file still lists both accessories.
    run("char:set", Json("not an object"));
    EXPECT_EQ(file_of("b"), kHaloCap);
    // A null acc is stored as it is and counts as nothing worn.
    run("char:set", Json{{"acc", nullptr}});
    EXPECT_EQ(stored(id)["acc"], Json(nullptr));
    EXPECT_EQ(file_of("b"), kNone);
}

TEST_F(Character, OnlyAPngDataUrlIsKeptAsBase) {
    ASSERT_TRUE(auth::add_offline_account("Alex").ok());
    const std::string id = selected_id();
    // `kept` is what must be stored: a text with the PNG prefix stays, even with no data behind
    // it, and anything else becomes null.
    struct Case {
        Json base;
        Json kept;
    } cases[] = {
        {"data:image/jpeg;base64,AAAA", nullptr},
        {5, nullptr},
        {"", nullptr},
        {"data:image/png;base64,", "data:image/png;base64,"},
        {"data:image/png;base64,iVBO", "data:image/png;base64,iVBO"},
    };
    // The cases overwrite one another, so the last valid base is still stored for the check after
    // the loop.
    for (const auto &c : cases) {
        run("char:set", Json{{"base", c.base}});
        EXPECT_EQ(stored(id)["base"], c.kept) << c.base;
    }
    // A patch without base keeps a valid stored one.
    run("char:set", Json{{"variant", "slim"}});
    EXPECT_EQ(stored(id)["base"], "data:image/png;base64,iVBO");
}

// A linked config folder is the player's, shared between packs: the game reads it, so the file
// goes there. A pack folder that is a link is never used.
TEST_F(Character, ALinkedConfigIsWrittenIntoALinkedPackFolderNever) {
    const fs::path outside = env.root() / "outside";
    fs::create_directories(outside);
    const fs::path shared = env.root() / "shared config";
    fs::create_directories(shared);
    fs::create_symlink(shared, pack("a") / "config");
    fs::create_directories(store::game_dir() / "real");
    fs::create_symlink(store::game_dir() / "real", pack("linked"));
    {
        auto g = store::lock();
        // Without this record the command would have no reason to visit the linked folder, and its
        // staying empty would prove nothing.
        g.doc()["installed"]["linked"] = Json{{"version", "1"}};
    }
    run("char:set", Json::object());
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_empty(store::game_dir() / "real"));
    EXPECT_EQ(file_of("b"), kNone);
    EXPECT_TRUE(api::write_cosmetics_config(pack("a")).ok());
    EXPECT_EQ(file_of("a"), kNone);
    // The file has to go through the link; replacing the link by a real folder would cut the pack
    // off from the shared config.
    EXPECT_TRUE(fs::is_symlink(pack("a") / "config"));
    EXPECT_FALSE(fs::is_empty(shared));
    EXPECT_FALSE(api::write_cosmetics_config(pack("linked")).ok());
    EXPECT_TRUE(api::write_cosmetics_config(pack("b")).ok());
}

TEST_F(Character, ConcurrentSavesLeaveValidFiles) {
    ASSERT_TRUE(auth::add_offline_account("Steve").ok());
    std::vector<std::thread> threads;
    for (int i = 0; i < 50; ++i)
        threads.emplace_back([i] {
            // Even threads switch on the accessories with even index and odd threads the others,
            // so two different texts compete for the same files.
            Json acc = Json::object();
            for (size_t k = 0; k < api::kAccessoryIds.size(); ++k)
                acc[std::string(api::kAccessoryIds[k])] = {{"on", (i + k) % 2 == 0}};
            (void)api::dispatch("char:set", Json{{"acc", acc}});
        });
    for (auto &t : threads)
        t.join();
    for (const char *id : {"a", "b"}) {
        Json doc;
        ASSERT_TRUE(util::try_parse(file_of(id), doc)) << file_of(id);
        // Whichever save came last, the file must match the stored state and not a choice that was
        // already overwritten.
        EXPECT_EQ(file_of(id), api::cosmetics_text(stored(selected_id())["acc"]));
    }
    // Nothing but the finished file may remain in the folder, so no temporary file is left behind.
    for (const auto &entry : fs::directory_iterator(pack("a") / "config"))
        EXPECT_EQ(entry.path().filename(), "quorvane_cosmetics.json");
}

} // namespace
