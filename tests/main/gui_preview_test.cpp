// The real program under a private X server: the character editor's preview lives in a view of
// its own, whose web process appears when the editor opens and ends when it closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include "main/gui_harness.h"
#include "support/temp_env.h"

namespace {

using namespace guitest;

// WebKit's web processes below the launcher (the name is cut to 15 characters).
std::vector<pid_t> web_processes(pid_t root) {
    std::vector<pid_t> out;
    for (const pid_t p : process_tree(root))
        if (process_name(p) == "WebKitWebProces")
            out.push_back(p);
    return out;
}

// Waits until the web processes satisfy `done`; answers the last list seen.
std::vector<pid_t> wait_web_processes(pid_t root,
                                      const std::function<bool(const std::vector<pid_t> &)> &done,
                                      std::chrono::seconds timeout = 60s) {
    const auto end = Clock::now() + timeout;
    std::vector<pid_t> now = web_processes(root);
    while (!done(now) && Clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        now = web_processes(root);
    }
    return now;
}

std::string text_of(const std::vector<pid_t> &pids) {
    std::string s;
    for (const pid_t p : pids)
        s += std::to_string(p) + " ";
    return s;
}

void click(const XServer &x, const std::string &win, int left, int top) {
    ASSERT_EQ(run_tool({"xdotool", "mousemove", "--window", win, std::to_string(left),
                        std::to_string(top), "click", "1"},
                       x.display()),
              0);
}

TEST(GuiPreview, EachOpeningOfTheEditorHasAWebProcessThatEndsWhenItCloses) {
    testkit::TempEnv env;
    // An offline player, so the editor shows its preview; outside services go to a closed port.
    fs::create_directories(env.data_dir());
    chmod(env.data_dir().c_str(), 0700);
    testkit::write_all(
        env.data_dir() / "launcher.json",
        R"({"accounts":[{"id":"off:steve","type":"offline","name":"Steve",)"
        R"("uuid":"8667ba71b85a4004af54457a9734eed7"}],"selectedAccount":"off:steve"})");
    testkit::write_all(env.root() / "endpoints.json",
                       R"({"https://":"http://127.0.0.1:9/offline/"})");
    XServer x;
    auto run_env = gui_env(x.display());
    run_env["ZELTO_ENDPOINTS"] = (env.root() / "endpoints.json").string();
    Child app({"dbus-run-session", "--", launcher_path().string()}, run_env, true);

    const auto ids = tool_output(
        {"xdotool", "search", "--sync", "--onlyvisible", "--name", "Zelto Launcher"}, x.display());
    ASSERT_TRUE(ids && !ids->empty());
    const std::string win = ids->substr(0, ids->find('\n'));
    ASSERT_EQ(run_tool({"xdotool", "windowmove", "--sync", win, "0", "0"}, x.display()), 0);
    ASSERT_TRUE(app.wait_line_with("eval> window.__zeltoResolve(1, true, ")) << app.all_lines();
    const std::vector<pid_t> main_only =
        wait_web_processes(app.pid(), [](const std::vector<pid_t> &p) { return !p.empty(); });
    ASSERT_EQ(main_only.size(), 1u) << text_of(main_only);

    std::vector<pid_t> previews;
    for (size_t opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        const size_t shown_before = app.count_lines_with("ipc> {\"ch\":\"win:preview\"");
        click(x, win, 890, 22); // the title bar's character button
        ASSERT_TRUE(app.wait_lines_with("ipc> {\"ch\":\"win:preview\"", shown_before + 1, 60s))
            << app.all_lines();
        const auto open = wait_web_processes(
            app.pid(), [](const std::vector<pid_t> &p) { return p.size() == 2; });
        ASSERT_EQ(open.size(), 2u) << text_of(open);
        ASSERT_NE(std::find(open.begin(), open.end(), main_only[0]), open.end());
        const pid_t preview = open[0] == main_only[0] ? open[1] : open[0];
        EXPECT_EQ(std::find(previews.begin(), previews.end(), preview), previews.end())
            << "a new process for each opening";
        previews.push_back(preview);

        const size_t hidden_before = app.count_lines_with("ipc> {\"ch\":\"win:preview-hide\"");
        click(x, win, 20, 650); // the backdrop left of the dialog
        ASSERT_TRUE(
            app.wait_lines_with("ipc> {\"ch\":\"win:preview-hide\"", hidden_before + 1, 60s))
            << app.all_lines();
        const auto closed = wait_web_processes(
            app.pid(), [&](const std::vector<pid_t> &p) { return p == main_only; });
        EXPECT_EQ(closed, main_only) << text_of(closed);
    }
    EXPECT_FALSE(app.wait_exit(0ms)) << "the launcher keeps running";
}

} // namespace
