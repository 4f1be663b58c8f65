// Play in the real window: a stored offline account and a custom pack; pressing Play in the page
// installs the pack from the fake game services, starts the fake client on the machine's Java
// 17, and the client's output reaches the page's log drawer. The page is driven by the keyboard,
// as a player could: a click on the pack picture and Tab lead to the Play button.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/dispatch.h"
#include "api/offline_game.h"
#include "main/gui_harness.h"
#include "support/fake_server.h"
#include "support/temp_env.h"

namespace {

using namespace guitest;
using util::Json;

constexpr const char *kJava = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";

void keys(const XServer &x, std::vector<std::string> names) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "60"};
    for (auto &n : names)
        argv.push_back(std::move(n));
    ASSERT_EQ(run_tool(argv, x.display()), 0);
}

TEST(GuiPlay, PlayInThePageInstallsTheCustomPackStartsTheGameAndTheDrawerShowsItsOutput) {
    if (!fs::exists(kJava))
        GTEST_SKIP() << "no Java 17 at " << kJava;
    testkit::TempEnv env;
    testkit::FakeServer server;
    std::vector<std::pair<std::string, std::string>> prefixes;
    for (auto &[real, local] : e2e::kHosts)
        prefixes.emplace_back(real, server.url(local));
    testkit::write_endpoints(env.root(), prefixes);
    (void)e2e::serve_game(server, env.root() / "build");

    // What the player has before the launcher starts: an offline account and a vanilla pack
    // of their own that runs on the machine's Java.
    ASSERT_TRUE(api::dispatch("auth:offline", "Steve").ok());
    auto id =
        api::dispatch("packs:create", Json{{"name", "Ваниль"},
                                           {"minecraft", "1.20.1"},
                                           {"loader", {{"type", "vanilla"}, {"version", ""}}}});
    ASSERT_TRUE(id.ok()) << id.error();
    const std::string pack = id->get<std::string>();
    ASSERT_TRUE(
        api::dispatch("packSettings:set", Json{{"id", pack}, {"patch", {{"javaPath", kJava}}}})
            .ok());
    ASSERT_TRUE(api::dispatch("settings:set", Json{{"lastPack", pack}}).ok());

    XServer x;
    auto app = start_launcher(x);
    // The page has opened the pack once it asks for its state.
    ASSERT_TRUE(app->wait_line_with("\"ch\":\"packs:state\",\"args\":[\"" + pack + "\"]", 60s))
        << app->all_lines();
    const std::string win = window_of(x);
    ASSERT_FALSE(win.empty());
    ASSERT_EQ(run_tool({"xdotool", "windowfocus", "--sync", win}, x.display()), 0);
    std::this_thread::sleep_for(1s); // the state's answer redraws the buttons

    // From the hero, Tab reaches Play (the version field of a custom pack is hidden), then the
    // folder and the log buttons: open the drawer first, then press Play.
    ASSERT_EQ(run_tool({"xdotool", "mousemove", "--window", win, "700", "200", "click", "1"},
                       x.display()),
              0);
    keys(x, {"Tab", "Tab", "Tab", "Return", "shift+Tab", "shift+Tab", "Return"});
    ASSERT_TRUE(app->wait_line_with("\"ch\":\"packs:play\"", 30s)) << app->all_lines();

    // The install runs from the fakes, then the client's lines come to the page as "log" events.
    ASSERT_TRUE(app->wait_line_with("eval> window.__zeltoEmit(\"progress\"", 60s))
        << app->all_lines();
    ASSERT_TRUE(app->wait_line_with(
        "eval> window.__zeltoEmit(\"log\", \"[main/INFO]: Setting user: Steve", 120s))
        << app->all_lines();
    ASSERT_TRUE(app->wait_line_with(
        "eval> window.__zeltoEmit(\"game\", {\"running\":false,\"code\":0", 60s))
        << app->all_lines();
    EXPECT_GT(server.hits("/data/v1/objects/c/client.jar"), 0u);
    EXPECT_TRUE(fs::exists(env.data_dir() / "instances" / pack / "config"));

    // After the game the page opens the pack again; a picture of the drawer is kept.
    std::this_thread::sleep_for(1500ms);
    const fs::path shot = fs::path(ZELTO_BUILD_DIR) / "artifacts" / "e2e-log-drawer.png";
    fs::create_directories(shot.parent_path());
    EXPECT_EQ(run_tool({"import", "-window", "root", shot.string()}, x.display()), 0);
    EXPECT_GT(fs::file_size(shot), 1000u);
    app->kill_all();
}

} // namespace
