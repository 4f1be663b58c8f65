/*
 * Calls the command dispatcher by name and judges it by whether the result is a success or an
 * error, and by the error's text. A hand-written list of names is compared with the dispatcher's
 * own and then drives the loops that call the commands. The other half covers the busy flag, which
 * marks an install or a game in progress and makes some commands refuse. That flag is shared by
 * the whole process, so a test that takes it has to release it before the next one runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/dispatch.h"
#include "support/clock.h"
#include "support/temp_env.h"

namespace {

using util::Json;

// The answer to an unknown name is this prefix followed by the name exactly as it was sent. Tests
// use it both ways: equality proves a rejection, its absence at the start proves that the name was
// recognised.
const std::string kUnknown = "Неизвестный вызов: ";

// Every command the page may send, written out independently of the dispatcher's table.
const std::vector<std::string> kAllCommands = {
    "settings:get",      "settings:set",      "packSettings:get",   "packSettings:set",
    "open:external",     "open:folder",       "worlds:open",        "shots:folder",
    "open:crashReports", "pick:folder",       "pick:file",          "sys:memory",
    "sys:hardware",      "sys:info",          "bug:report",         "packs:shortcut",
    "update:state",      "update:check",      "update:download",    "update:install",
    "auth:list",         "auth:offline",      "auth:select",        "auth:remove",
    "auth:microsoft",    "auth:skin",         "char:accountSkin",   "char:open",
    "char:save",         "char:apply",        "char:get",           "char:set",
    "game:stop",         "stats:get",         "crash:upload",       "server:ping",
    "worlds:list",       "worlds:backup",     "worlds:trash",       "shots:list",
    "shots:hero",        "shots:open",        "assets:list",        "assets:remove",
    "options:sync",      "packs:list",        "packs:search",       "packs:import",
    "packs:create",      "meta:mcVersions",   "meta:loaderVersion", "packs:state",
    "packs:optional",    "packs:setOptional", "packs:check",        "packs:repair",
    "packs:remove",      "packs:play",        "mods:search",        "mods:install",
    "mods:all",          "mods:installed",    "mods:updates",       "mods:update",
    "mods:remove",       "mods:toggle",       "assets:search",      "assets:install",
    "port:scan",         "port:inspect",      "port:import",        "port:archive",
    "packs:export",
};

// Failure is acceptable here, since the commands get a null argument and no service answers; just
// the unknown-command reply is ruled out.
TEST(Dispatch, KnowsExactlyTheSeventyThreeCommands) {
    testkit::TempEnv env;
    testkit::FastSleeper sleeper; // commands that go out retry against a closed port
    ASSERT_EQ(kAllCommands.size(), 73u);
    const auto names = api::command_names();
    // Sets ignore repeats, so the size check that follows is what catches a name listed twice by
    // the dispatcher.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              std::set<std::string>(kAllCommands.begin(), kAllCommands.end()));
    EXPECT_EQ(names.size(), 73u);
    for (const auto &name : kAllCommands) {
        // Both limits are reached: mods:all has 8 characters and meta:loaderVersion has 18. A
        // shorter or longer new name needs these bounds changed.
        EXPECT_GE(name.size(), 8u) << name;
        EXPECT_LE(name.size(), 18u) << name;
        auto r = api::dispatch(name, Json());
        if (!r.ok()) {
            // rfind with position 0 tests just the start of the text, so npos means that the error
            // does not begin with the prefix.
            EXPECT_EQ(r.error().rfind(kUnknown, 0), std::string::npos) << name;
        }
    }
}

// Wrong case, outer spaces, a bare group name and a trailing line break must all miss, which rules
// out trimming, case folding and prefix matching. win:close has the shape of a command but is not
// in the list.
TEST(Dispatch, MatchesNamesExactly) {
    for (const std::string name : {"packs:List", "", "PACKS:LIST", " packs:list", "packs:list ",
                                   "packs:", "packs", "packs:list\n", "win:close"}) {
        auto r = api::dispatch(name, Json());
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), kUnknown + name);
    }
}

TEST(Dispatch, EveryCommandReachesItsModule) {
    testkit::TempEnv env;
    // Commands that would go out to a real service are routed elsewhere in their tests.
    const std::set<std::string> online = {
        "update:check",  "update:download", "packs:list",   "meta:mcVersions", "bug:report",
        "packs:check",   "packs:repair",    "packs:play",   "mods:search",     "mods:updates",
        "assets:search", "port:scan",       "port:inspect", "port:archive",    "packs:export",
        "mods:install",  "mods:update",     "port:import"};
    for (const auto &name : kAllCommands) {
        if (online.count(name))
            continue;
        // A command without its module would fall through to the unknown-command answer.
        auto r = api::dispatch(name, Json());
        // Stricter than the prefix test above: the command's name may not occur anywhere in the
        // error, so a module that quotes its own command name in a message would fail here.
        EXPECT_TRUE(r.ok() || r.error().find(name) == std::string::npos)
            << name << ": " << r.error();
    }
}

TEST(Dispatch, SettingsCommandsReachTheStore) {
    testkit::TempEnv env;
    // settings:set takes the patch itself, while packSettings:set wraps it with the pack's id.
    // packSettings:get takes the id as a bare string and returns the pack's values under "own".
    auto set = api::dispatch("settings:set", Json{{"memoryMb", 4096}});
    ASSERT_TRUE(set.ok()) << set.error();
    auto get = api::dispatch("settings:get", Json());
    ASSERT_TRUE(get.ok()) << get.error();
    EXPECT_EQ(util::num(*get, "memoryMb"), 4096);

    auto pset = api::dispatch("packSettings:set",
                              Json{{"id", "my-pack"}, {"patch", {{"jvmArgs", "-Xss2m"}}}});
    ASSERT_TRUE(pset.ok()) << pset.error();
    auto pget = api::dispatch("packSettings:get", Json("my-pack"));
    ASSERT_TRUE(pget.ok()) << pget.error();
    EXPECT_EQ(util::str(util::member(*pget, "own"), "jvmArgs"), "-Xss2m");
}

TEST(Dispatch, BusyFlagGuardsComeBeforeAnyWork) {
    testkit::TempEnv env;
    // Stands in for another install or game in progress; the commands in the first loop meet a
    // flag they do not own.
    ASSERT_TRUE(api::acquire_busy().ok());
    // mods:install, mods:update and packs:remove answer with the text of check_not_busy,
    // packs:play and packs:repair with that of acquire_busy, and four others have wording of their
    // own. packs:check is the exception: it succeeds with null instead of refusing.
    struct Case {
        const char *name;
        std::string error; // "" means Ok(null)
    } cases[] = {
        {"mods:install", "Дождитесь окончания установки или закройте игру"},
        {"mods:update", "Дождитесь окончания установки или закройте игру"},
        {"packs:remove", "Дождитесь окончания установки или закройте игру"},
        {"mods:toggle", "Закройте игру, чтобы включать и выключать моды"},
        {"packs:setOptional", "Закройте игру, чтобы менять набор модов"},
        {"worlds:trash", "Закройте игру, чтобы удалять миры"},
        {"update:install", "Закройте игру перед обновлением лаунчера"},
        {"packs:play", "Уже идёт установка или запуск"},
        {"packs:repair", "Уже идёт установка или запуск"},
        {"packs:check", ""},
    };
    for (auto &c : cases) {
        // One argument serves all the commands. What it names does not matter, because the refusal
        // has to come before the work.
        auto r = api::dispatch(c.name, Json{{"packId", "p"}, {"version", "1"}});
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << c.name;
            EXPECT_TRUE(r->is_null()) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error(), c.error) << c.name;
        }
        EXPECT_TRUE(api::is_busy()) << c.name << " must leave the other run's flag alone";
    }
    // Reading settings does not depend on the flag and must work during a run.
    auto settings = api::dispatch("settings:get", Json());
    ASSERT_TRUE(settings.ok()) << settings.error();
    EXPECT_TRUE(settings->is_object());

    api::release_busy();
    for (auto &c : cases) {
        // With a null argument a command may still fail, but not with its busy text. For
        // packs:check, whose expected text is empty, this merely demands a non-empty message.
        auto r = api::dispatch(c.name, Json());
        if (!r.ok()) {
            EXPECT_NE(r.error(), c.error) << c.name << " refused while the flag is clear";
        }
        // Commands that take the flag must give it back on their failure paths too, or the next
        // install or launch would be refused.
        EXPECT_FALSE(api::is_busy()) << c.name << " left the flag set";
    }
}

TEST(BusyFlag, AcquireCheckAndReleaseFollowTheFlag) {
    EXPECT_TRUE(api::check_not_busy().ok());
    ASSERT_TRUE(api::acquire_busy().ok());
    // The two refusals differ in text: acquiring says a run is already going on, checking says to
    // wait or close the game.
    auto second = api::acquire_busy();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Уже идёт установка или запуск");
    auto check = api::check_not_busy();
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error(), "Дождитесь окончания установки или закройте игру");
    api::release_busy();
    EXPECT_TRUE(api::check_not_busy().ok());

    {
        api::BusyGuard guard;
        EXPECT_TRUE(guard.ok());
        api::BusyGuard refused;
        EXPECT_FALSE(refused.ok());
    } // the refused guard must not clear the holder's flag on its way out: checked by order
    EXPECT_FALSE(api::is_busy());

    {
        // Here the refused guard ends while the holder is still alive, so a wrong release would be
        // visible at once. In the block above both guards are gone before the flag is looked at.
        api::BusyGuard guard;
        ASSERT_TRUE(guard.ok());
        { api::BusyGuard refused; }
        EXPECT_TRUE(api::is_busy());
        // After this the guard's destructor leaves the flag set, and whoever took it over must
        // release it, as the last line does.
        guard.hand_over();
    }
    EXPECT_TRUE(api::is_busy());
    api::release_busy();
}

TEST(BusyFlag, ExactlyOneOfManyRacingAcquirersWins) {
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> winners{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                // The threads spin until go is set, so that their attempts overlap instead of
                // running one by one as they are created.
                while (!go.load()) {
                }
                // The winner keeps the flag. If it released it here, a later thread could win as
                // well and the count would pass 1.
                if (api::acquire_busy().ok())
                    ++winners;
            });
        go = true;
        for (auto &t : threads)
            t.join();
        ASSERT_EQ(winners.load(), 1);
        // Released after the joins, so the next round starts with a clear flag and no thread left
        // from this one.
        api::release_busy();
    }
}

} // namespace
