/*
 * Starts real shell scripts in place of the game and checks what api::follow_game makes of their
 * output and exit. GameRun::start takes the busy flag and hands the child over, and the run is
 * then followed in the background. A marker line in the output turns into the "done" progress, the
 * running event and, depending on a setting, Hide. The exit turns into the final "game" event and
 * Show, which finish waits for. The tests compare the recorded messages, the play time and the
 * crash diagnosis.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "api/dispatch.h"
#include "api/game_commands.h"
#include "game/playtime.h"
#include "net/endpoints.h"
#include "store/store.h"
#include "support/clock.h"
#include "support/fake_server.h"
#include "support/recorder.h"
#include "support/temp_env.h"

namespace {

using util::Json;

// Compared as text, so the order of the keys and the form of the number count too.
const std::string kDone = R"({"stage":"done","text":"Игра запущена","progress":1})";

std::vector<std::string> compact(const std::vector<Json> &v) {
    std::vector<std::string> out;
    for (auto &j : v)
        out.push_back(util::dump_compact(j));
    return out;
}

// Events reach the page as scripts, so leaving EvalScript out keeps just the messages meant for
// the window, such as Hide and Show.
std::vector<std::string> names(const testkit::UiRecorder &rec) {
    std::vector<std::string> out;
    for (auto &m : rec.messages())
        if (!std::holds_alternative<api::UiMessage::EvalScript>(m))
            out.push_back(api::ui_message_name(m));
    return out;
}

bool ended(const testkit::UiRecorder &rec) {
    // Kept in a local so that begin and end belong to the same container.
    auto msgs = rec.messages();
    return std::any_of(msgs.begin(), msgs.end(),
                       [](auto &m) { return std::holds_alternative<api::UiMessage::Show>(m); });
}

// Polls up to 2000 times with 5 ms between, so about ten seconds. The condition is asked once more
// at the end, and that answer is returned.
bool wait_until(const std::function<bool()> &cond) {
    for (int i = 0; i < 2000 && !cond(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return cond();
}

// A real child (a shell script standing in for the game) followed as Play follows the game.
class GameRun : public ::testing::Test {
  protected:
    // The token is the text that must not appear in the log lines or the crash tail; the crash
    // test passes one and looks for it.
    void start(const std::string &script, const std::string &token = "0") {
        // Play holds this flag when it starts following a game. Here the test takes it, and the
        // watcher gives it back when the child ends.
        ASSERT_TRUE(api::acquire_busy().ok());
        auto child = platform::start_child(platform::Command{
            .program = "/bin/sh", .args = {"-c", script}, .cwd = env.root(), .hidden = true});
        ASSERT_TRUE(child.ok()) << child.error();
        api::follow_game("p", std::move(*child), token);
    }
    // The "game" event that ends the run.
    Json finish() {
        // Show is the end of a run, so once it is recorded the last "game" event and the cleared
        // flag can be checked without further waiting.
        EXPECT_TRUE(wait_until([&] { return ended(rec); }));
        auto games = rec.events("game");
        EXPECT_FALSE(games.empty());
        EXPECT_FALSE(api::is_busy()) << "the watcher frees the launcher";
        return games.empty() ? Json() : games.back();
    }
    testkit::TempEnv env;
    testkit::UiRecorder rec;
    testkit::FastSleeper sleeper;
};

TEST_F(GameRun, StartedGameHidesOnceCountsTimeAndShowsAgain) {
    // Markers on both streams: still one "done".
    start("echo 'Loading'; echo '[main/INFO]: Setting user: Steve'; "
          "echo '[Render thread/INFO]: Backend library: LWJGL' >&2; echo 'LWJGL Version 3'; "
          "sleep 0.3; echo 'Stopping!'; exit 0");
    Json end = finish();
    EXPECT_EQ(util::dump_compact(end), R"({"running":false,"code":0,"crash":null})");
    EXPECT_EQ(compact(rec.events("progress")), std::vector<std::string>{kDone});
    EXPECT_EQ(compact(rec.events("game")),
              (std::vector<std::string>{R"({"running":true})", util::dump_compact(end)}));
    EXPECT_EQ(names(rec), (std::vector<std::string>{"Hide", "Show"}));

    auto logs = rec.events("log");
    std::vector<std::string> lines;
    for (auto &l : logs)
        lines.push_back(l.get<std::string>());
    std::vector<std::string> expected{"Loading", "[main/INFO]: Setting user: Steve",
                                      "[Render thread/INFO]: Backend library: LWJGL",
                                      "LWJGL Version 3", "Stopping!"};
    // Standard output and standard error are separate pipes, so the order of lines between them is
    // not fixed. Both lists are sorted before they are compared.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    auto scripts = rec.scripts();
    // Gives the position of the first script that contains the text, so that the order of
    // different kinds of events can be compared.
    auto at = [&](const std::string &needle) {
        return std::find_if(scripts.begin(), scripts.end(),
                            [&](auto &s) { return s.find(needle) != std::string::npos; }) -
               scripts.begin();
    };
    EXPECT_LT(at("Игра запущена"), at("\"running\":true"));
    EXPECT_LT(at("\"running\":true"), at("\"running\":false"));

    Json time = game::play_time("p");
    ASSERT_TRUE(time.is_object()) << time.dump();
    // The marker is printed before the script sleeps for 0.3 seconds, so time counted from it is
    // at least 300 ms.
    EXPECT_GE(time["ms"].get<uint64_t>(), 300u);
}

TEST_F(GameRun, CrashBeforeAnyMarkerStaysVisibleAndCarriesTheDiagnosis) {
    // Prints 43 non-empty lines: 40 numbered ones, each followed by an empty one, then the
    // exception, the warning and the token. None of them is a marker, so the game never counts as
    // started.
    start("i=1; while [ $i -le 40 ]; do echo \"line $i\"; echo; i=$((i+1)); done; "
          "echo 'Exception: java.lang.OutOfMemoryError: Java heap space'; echo 'warn' >&2; "
          "echo 'token eyJsecret.token.sig here'; exit 3",
          "eyJsecret.token.sig");
    Json end = finish();
    EXPECT_EQ(end["code"], 3);
    EXPECT_TRUE(rec.events("progress").empty());
    EXPECT_EQ(names(rec), std::vector<std::string>{"Show"});
    EXPECT_TRUE(game::play_time("p").is_null()) << "never counted as started";

    const Json &crash = end["crash"];
    ASSERT_TRUE(crash.is_object()) << end.dump();
    EXPECT_EQ(crash["hasReport"], false);
    ASSERT_EQ(crash["causes"].size(), 1u);
    EXPECT_EQ(crash["causes"][0]["title"], "Не хватило памяти");
    // Thirty non-empty lines, the last ones included although the game ended at once.
    const std::string tail = crash["tail"].get<std::string>();
    // Thirty lines joined by line breaks have 29 breaks between them.
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 29);
    EXPECT_EQ(tail.find("\n\n"), std::string::npos);
    EXPECT_NE(tail.find("Java heap space"), std::string::npos);
    EXPECT_NE(tail.find("token ******** here"), std::string::npos);
    for (auto &l : rec.events("log"))
        EXPECT_EQ(l.get<std::string>().find("eyJsecret"), std::string::npos);

    // The diagnosis is what crash:upload sends.
    testkit::FakeServer paste;
    // The paste server exists only in this test, so the endpoints are written and reloaded here,
    // before the upload.
    testkit::write_endpoints(env.root(), {{"https://api.mclo.gs", paste.url()}});
    net::reload_endpoints_for_tests();
    paste.route("/1/log", testkit::Reply::ok(R"({"success":true,"url":"https://mclo.gs/x"})"));
    auto r = api::cmd_crash_upload(nullptr);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "https://mclo.gs/x");
    ASSERT_EQ(paste.hits("/1/log"), 1u);
    const std::string body = paste.requests("/1/log")[0].body;
    EXPECT_NE(body.find("OutOfMemoryError"), std::string::npos);
    EXPECT_NE(body.find("line+1%0A"), std::string::npos);
    EXPECT_EQ(body.find("eyJsecret"), std::string::npos);
}

TEST_F(GameRun, MarkerOnStandardErrorAndTheCloseOnLaunchSetting) {
    // With this setting off the window is never hidden, though the "done" progress and the play
    // time still come.
    store::set_settings(Json{{"closeOnLaunch", false}});
    start(
        "printf 'bad \\377 line\\n'; echo '[Render thread/INFO]: LWJGL Version: 3.3' >&2; exit 0");
    Json end = finish();
    EXPECT_EQ(compact(rec.events("progress")), std::vector<std::string>{kDone});
    EXPECT_EQ(names(rec), std::vector<std::string>{"Show"}) << "stays visible";
    auto logs = compact(rec.events("log"));
    // The byte 0xFF (octal 377) is not valid UTF-8. It is replaced by U+FFFD, whose encoding is EF
    // BF BD, so the line can still be written as JSON.
    EXPECT_NE(std::find(logs.begin(), logs.end(), "\"bad \xEF\xBF\xBD line\""), logs.end());
    EXPECT_TRUE(game::play_time("p").is_object());
}

TEST_F(GameRun, StopFromThePageReportsCodeOneWithACrash) {
    EXPECT_EQ(*api::cmd_game_stop(nullptr), false);
    // exec replaces the shell with sleep, so the process being followed is the one that gets
    // stopped and no grandchild keeps the pipes open.
    start("echo 'Setting user: Steve'; exec sleep 30");
    // The first "game" event means the marker was seen, so the stop hits a started game.
    ASSERT_TRUE(wait_until([&] { return rec.events("game").size() == 1; }));
    EXPECT_TRUE(api::is_busy());
    EXPECT_EQ(*api::cmd_game_stop(nullptr), true);
    Json end = finish();
    EXPECT_EQ(end["code"], 1);
    ASSERT_TRUE(end["crash"].is_object());
    EXPECT_EQ(end["crash"]["tail"], "Setting user: Steve");
    // The answer is false once more, as before the start: there is no longer a game to stop.
    EXPECT_EQ(*api::cmd_game_stop(nullptr), false);

    Json stats = *api::cmd_stats_get("p");
    ASSERT_TRUE(stats.is_object());
    EXPECT_TRUE(stats.contains("ms") && stats.contains("last"));
    EXPECT_TRUE(api::cmd_stats_get("other")->is_null());
    EXPECT_TRUE(api::cmd_stats_get(5)->is_null()) << "a number counts as the empty id";
}

} // namespace
