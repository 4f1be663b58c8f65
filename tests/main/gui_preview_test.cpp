// The real program under a private X server: the character editor's preview lives in a view of
// its own, whose web process appears when the editor opens and ends when it closes.
#include <gtest/gtest.h>

#include <algorithm>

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

// The launcher with an offline player, its window at the screen's corner, its page up.
class GuiPreview : public testing::Test {
  protected:
    void SetUp() override {
        app = std::make_unique<Child>(
            std::vector<std::string>{"dbus-run-session", "--", launcher_path().string()},
            offline_player_env(env, x), true);
        win = window_of(x);
        ASSERT_FALSE(win.empty());
        ASSERT_EQ(run_tool({"xdotool", "windowmove", "--sync", win, "0", "0"}, x.display()), 0);
        // The page has drawn itself once its last opening question, the pack list, is answered.
        const auto asked = app->wait_line_with("\"ch\":\"packs:list\"", 60s);
        ASSERT_TRUE(asked) << app->all_lines();
        const size_t id_at = asked->find("\"id\":");
        ASSERT_NE(id_at, std::string::npos) << *asked;
        const std::string id = std::to_string(std::atoi(asked->c_str() + id_at + 5));
        ASSERT_TRUE(app->wait_line_with("eval> window.__zeltoResolve(" + id + ", ", 60s))
            << app->all_lines();
        const auto first =
            wait_web_processes(app->pid(), [](const std::vector<pid_t> &p) { return !p.empty(); });
        ASSERT_EQ(first.size(), 1u) << text_of(first);
        main_process = first[0];
    }

    // Opens the editor and answers its preview's web process, the one beside the main page's.
    void open_editor(pid_t &preview) {
        const size_t shown_before = app->count_lines_with("ipc> {\"ch\":\"win:preview\"");
        // On a loaded machine a click that comes while the page is still being laid out is
        // lost; the editor's first question tells that it arrived, so only then is it not
        // repeated.
        const size_t asked_before = app->count_lines_with("\"ch\":\"char:get\"");
        bool asked = false;
        for (int attempt = 0; attempt < 3 && !asked; ++attempt) {
            ASSERT_EQ(click_at(x, win, 890, 22), 0); // the title bar's character button
            asked = app->wait_lines_with("\"ch\":\"char:get\"", asked_before + 1, 15s);
        }
        ASSERT_TRUE(asked) << app->all_lines();
        ASSERT_TRUE(app->wait_lines_with("ipc> {\"ch\":\"win:preview\"", shown_before + 1, 60s))
            << app->all_lines();
        const auto open = wait_web_processes(
            app->pid(), [](const std::vector<pid_t> &p) { return p.size() == 2; });
        ASSERT_EQ(open.size(), 2u) << text_of(open);
        ASSERT_NE(std::find(open.begin(), open.end(), main_process), open.end());
        preview = open[0] == main_process ? open[1] : open[0];
    }

    testkit::TempEnv env;
    XServer x;
    std::unique_ptr<Child> app;
    std::string win;
    pid_t main_process = 0;
};

TEST_F(GuiPreview, EachOpeningOfTheEditorHasAWebProcessThatEndsWhenItCloses) {
    std::vector<pid_t> previews;
    for (size_t opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        pid_t preview = 0;
        ASSERT_NO_FATAL_FAILURE(open_editor(preview));
        EXPECT_EQ(std::find(previews.begin(), previews.end(), preview), previews.end())
            << "a new process for each opening";
        previews.push_back(preview);
        // The web engine's processes take the allocator setting that gives freed memory back.
        EXPECT_NE(testkit::read_all(fs::path("/proc") / std::to_string(preview) / "environ")
                      .find("GLIBC_TUNABLES="),
                  std::string::npos);

        const size_t hidden_before = app->count_lines_with("ipc> {\"ch\":\"win:preview-hide\"");
        ASSERT_EQ(click_at(x, win, 20, 650), 0); // the backdrop left of the dialog
        ASSERT_TRUE(
            app->wait_lines_with("ipc> {\"ch\":\"win:preview-hide\"", hidden_before + 1, 60s))
            << app->all_lines();
        const auto closed = wait_web_processes(app->pid(), [&](const std::vector<pid_t> &p) {
            return p == std::vector<pid_t>{main_process};
        });
        EXPECT_EQ(closed, std::vector<pid_t>{main_process}) << text_of(closed);
    }
    EXPECT_FALSE(app->wait_exit(0ms)) << "the launcher keeps running";
}

// The main page's process dies while the editor is open: the page is loaded anew in a new
// process, and the preview it had goes with the old page.
TEST_F(GuiPreview, PreviewGoesWhenTheMainPagesProcessEnds) {
    pid_t preview = 0;
    ASSERT_NO_FATAL_FAILURE(open_editor(preview));
    ASSERT_EQ(::kill(main_process, SIGKILL), 0);
    // The reloaded page asks for its settings again.
    ASSERT_TRUE(app->wait_lines_with("ipc> {\"id\":1,\"ch\":\"settings:get\"", 2, 60s))
        << app->all_lines();
    const auto after = wait_web_processes(
        app->pid(), [&](const std::vector<pid_t> &p) { return p.size() == 1 && p[0] != preview; });
    ASSERT_EQ(after.size(), 1u) << text_of(after);
    EXPECT_NE(after[0], preview);
    EXPECT_NE(after[0], main_process);
    EXPECT_FALSE(app->wait_exit(0ms)) << "the launcher keeps running";
}

} // namespace
