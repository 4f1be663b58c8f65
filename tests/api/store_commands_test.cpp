// commands.cpp: settings:get, settings:set with the zoom rule, packSettings:get and :set.
#include "api/store_commands.h"

#include <gtest/gtest.h>

#include <optional>

#include "store/store.h"
#include "support/recorder.h"
#include "support/temp_env.h"

namespace {

using testkit::TempEnv;
using testkit::UiRecorder;
using util::Json;

// Keeps the posting order and skips other kinds of message, so callers also check rec.count() to
// show that nothing else was posted.
std::vector<double> zooms(const UiRecorder &rec) {
    std::vector<double> out;
    for (auto &m : rec.messages())
        if (auto *z = std::get_if<api::UiMessage::Zoom>(&m))
            out.push_back(z->factor);
    return out;
}

TEST(SettingsCommands, GetAnswersTheEffectiveSettings) {
    TempEnv env;
    auto r = api::cmd_settings_get(Json());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, store::settings());
    // The count is exact, so adding or removing a setting means changing it here.
    EXPECT_EQ(r->size(), 13u);
}

TEST(SettingsCommands, SetZoomRule) {
    struct Row {
        Json scale;
        double zoom;
    };
    // Positive numbers are used as they are, even 0.25. Zero, negatives and anything that is not a
    // number give 1.0, including true and an array holding a number.
    const Row rows[] = {
        {1.5, 1.5},   {2, 2.0},       {"abc", 1.0}, {0, 1.0},
        {-2, 1.0},    {nullptr, 1.0}, {true, 1.0},  {Json::array({2}), 1.0},
        {0.25, 0.25},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.scale.dump());
        // A new environment and a store reset for each row keep one row's uiScale from reaching
        // the next.
        TempEnv env;
        store::reset_for_tests();
        UiRecorder rec;
        auto r = api::cmd_settings_set({{"uiScale", row.scale}});
        ASSERT_TRUE(r.ok());
        // The fallback touches only the posted zoom: "abc" is stored and answered as sent while
        // the window gets 1.0.
        EXPECT_EQ((*r)["uiScale"], row.scale);
        EXPECT_EQ(store::settings()["uiScale"], row.scale);
        EXPECT_EQ(zooms(rec), std::vector<double>{row.zoom});
        EXPECT_EQ(rec.count(), 1u);
    }
}

TEST(SettingsCommands, SetWithoutUiScalePostsNothing) {
    TempEnv env;
    // Saved before the recorder exists, so the count covers the command alone. The stored 1.25
    // must not cause a zoom message, because the patch has no uiScale.
    store::set_settings({{"uiScale", 1.25}});
    UiRecorder rec;
    auto r = api::cmd_settings_set({{"width", 1500}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["width"], 1500);
    EXPECT_EQ((*r)["uiScale"], 1.25);
    EXPECT_EQ(rec.count(), 0u);
    // A patch that is not an object has no uiScale either.
    ASSERT_TRUE(api::cmd_settings_set(Json("uiScale")).ok());
    EXPECT_EQ(rec.count(), 0u);
}

TEST(SettingsCommands, SetAnswersTheEffectiveSettingsAfterTheChange) {
    TempEnv env;
    UiRecorder rec;
    auto r = api::cmd_settings_set({{"channel", "beta"}, {"gameDir", ""}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["channel"], "beta");
    // An empty gameDir means the default folder, and the answer already holds the resolved path.
    EXPECT_EQ((*r)["gameDir"], (env.data_dir() / "instances").string());
    EXPECT_EQ(*r, store::settings());
}

TEST(PackSettingsCommands, GetWithoutOverridesAnswersEmptyOwnAndFullGlobal) {
    TempEnv env;
    auto r = api::cmd_pack_settings_get(Json("p"));
    ASSERT_TRUE(r.ok());
    Json expected = {{"own", Json::object()}, {"global", store::settings()}};
    EXPECT_EQ(*r, expected);
    EXPECT_EQ(r->begin().key(), "own");
}

TEST(PackSettingsCommands, GetAnswersOwnOverridesAndTheGlobalSettings) {
    TempEnv env;
    store::set_pack_settings("p", {{"memoryMb", 2048}});
    auto r = api::cmd_pack_settings_get(Json("p"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["own"], Json({{"memoryMb", 2048}}));
    EXPECT_EQ((*r)["global"]["memoryMb"], 6144); // not the pack's effective settings
}

TEST(PackSettingsCommands, GetWithANonStringIdUsesTheEmptyId) {
    TempEnv env;
    // Stored under the empty id on purpose: an argument that falls back to that id finds this
    // entry, while one that was rejected would give an empty "own".
    store::set_pack_settings("", {{"jvmArgs", "-Dempty"}});
    for (const Json &arg : {Json(), Json(5), Json::object(), Json("")}) {
        SCOPED_TRACE(arg.dump());
        auto r = api::cmd_pack_settings_get(arg);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ((*r)["own"], Json({{"jvmArgs", "-Dempty"}}));
    }
}

TEST(PackSettingsCommands, GetWithANonObjectEntryAnswersEmptyOwn) {
    TempEnv env;
    // Written straight to the file, before this test first uses the store, to get an array where
    // an object belongs. It must read as no overrides and not as an error.
    testkit::write_all(env.data_dir() / "launcher.json", R"({"packSettings": {"p": [1]}})");
    auto r = api::cmd_pack_settings_get(Json("p"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["own"], Json::object());
}

// An empty jvmArgs in the patch deletes the override instead of storing empty text. The pack's
// effective value therefore becomes "-Dglobal", neither "-Dold" nor "".
TEST(PackSettingsCommands, SetStoresMemoryAndRemovesEmptyJvmArgs) {
    TempEnv env;
    store::set_settings({{"jvmArgs", "-Dglobal"}});
    store::set_pack_settings("p", {{"jvmArgs", "-Dold"}});
    auto r =
        api::cmd_pack_settings_set({{"id", "p"}, {"patch", {{"memoryMb", 8192}, {"jvmArgs", ""}}}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, Json({{"memoryMb", 8192}}));
    Json eff = store::pack_settings("p");
    EXPECT_EQ(eff["memoryMb"], 8192);
    EXPECT_EQ(eff["jvmArgs"], "-Dglobal");
}

TEST(PackSettingsCommands, SetWithMissingIdAndPatch) {
    TempEnv env;
    auto r = api::cmd_pack_settings_set(Json::object());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, Json::object());
    auto g = store::lock();
    // A missing id becomes the empty id, and a missing patch still leaves an entry behind, an
    // empty object.
    EXPECT_EQ(g->at("packSettings"), Json({{"", Json::object()}}));
}

TEST(PackSettingsCommands, SetWithANonObjectArgument) {
    TempEnv env;
    // The text is not taken as an id; a non-object argument acts like one with no id and no patch.
    auto r = api::cmd_pack_settings_set(Json("p"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, Json::object());
}

} // namespace
