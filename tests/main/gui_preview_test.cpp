// The real program under a private X server: the character editor's preview lives in a view of
// its own, whose web process appears when the editor opens and ends when it closes, and which is
// drawn only on the part of the stage the player sees while the editor is the topmost layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "api/dispatch.h"
#include "api/offline_game.h"
#include "main/gui_harness.h"
#include "support/fake_server.h"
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

// The preview as the window reports it ("preview> " lines), in the window's px: where it laid
// the whole stage, and the view's own allocation read back (the part drawn); `drawn` false
// while the view is kept undrawn.
struct Layout {
    bool drawn = false;
    int vx = 0, vy = 0, vw = 0, vh = 0; // the whole stage
    int sx = 0, sy = 0, sw = 0, sh = 0; // the view
};

std::optional<Layout> layout_of(const std::string &line) {
    const auto at = line.find("preview> ");
    if (at == std::string::npos)
        return std::nullopt;
    const std::string rest = line.substr(at + 9);
    Layout l;
    if (rest.rfind("hidden", 0) == 0 || rest.rfind("gone", 0) == 0)
        return l;
    if (std::sscanf(rest.c_str(), "view %d,%d %dx%d shown %d,%d %dx%d", &l.vx, &l.vy, &l.vw, &l.vh,
                    &l.sx, &l.sy, &l.sw, &l.sh) != 8)
        return std::nullopt;
    l.drawn = true;
    return l;
}

std::string text_of(const Layout &l) {
    if (!l.drawn)
        return "undrawn";
    return "view " + std::to_string(l.vx) + "," + std::to_string(l.vy) + " " +
           std::to_string(l.vw) + "x" + std::to_string(l.vh) + " shown " + std::to_string(l.sx) +
           "," + std::to_string(l.sy) + " " + std::to_string(l.sw) + "x" + std::to_string(l.sh);
}

// The stage's rectangle the page gave last, in CSS px (x, y, width, height).
std::array<double, 4> last_stage(Child &app) {
    std::array<double, 4> r{};
    const std::string all = app.all_lines();
    const auto at = all.rfind("ipc> {\"ch\":\"win:preview\",\"args\":[{");
    if (at != std::string::npos)
        std::sscanf(
            all.c_str() + at,
            "ipc> "
            "{\"ch\":\"win:preview\",\"args\":[{\"x\":%lf,\"y\":%lf,\"width\":%lf,\"height\":%lf",
            &r[0], &r[1], &r[2], &r[3]);
    return r;
}

// The launcher with an offline player, its window at the screen's corner, its page up.
class GuiPreview : public testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start(offline_player_env(env, x))); }

    // Starts the launcher with this environment and waits until its page has drawn itself.
    void start(const std::map<std::string, std::string> &run_env, int width = 1100,
               int height = 700) {
        app = std::make_unique<Child>(
            std::vector<std::string>{"dbus-run-session", "--", launcher_path().string()}, run_env,
            true);
        win = window_of(x);
        ASSERT_FALSE(win.empty());
        ASSERT_EQ(run_tool({"xdotool", "windowmove", "--sync", win, "0", "0"}, x.display()), 0);
        if (width != 1100 || height != 700) {
            ASSERT_NO_FATAL_FAILURE(resize(width, height));
        }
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

    void resize(int width, int height) {
        ASSERT_EQ(run_tool({"xdotool", "windowsize", "--sync", win, std::to_string(width),
                            std::to_string(height)},
                           x.display()),
                  0);
    }

    // Waits until the window's latest report of the preview satisfies `done` and stays so for a
    // moment (a layout passes through steps); answers the last report seen.
    Layout wait_layout(const std::function<bool(const Layout &)> &done,
                       std::chrono::seconds timeout = 30s) {
        const auto end = Clock::now() + timeout;
        Layout now;
        auto since = Clock::now();
        bool held = false;
        while (Clock::now() < end) {
            const std::string all = app->all_lines();
            const auto at = all.rfind("preview> ");
            if (at != std::string::npos) {
                const auto eol = all.find('\n', at);
                if (auto l = layout_of(all.substr(at, eol - at)))
                    now = *l;
            }
            if (done(now)) {
                if (!held)
                    since = Clock::now();
                held = true;
                if (Clock::now() - since > 700ms)
                    return now;
            } else {
                held = false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return now;
    }

    // The view follows the page's last stage exactly, and only the part inside it and the
    // window is drawn.
    void expect_on_stage(const Layout &l, double zoom, int width, int height) {
        const auto st = last_stage(*app);
        EXPECT_TRUE(l.drawn);
        EXPECT_EQ(l.vw, std::lround(st[2] * zoom)) << text_of(l);
        EXPECT_EQ(l.vh, std::lround(st[3] * zoom)) << text_of(l);
        EXPECT_EQ(l.vy, std::lround(st[1] * zoom)) << text_of(l);
        EXPECT_GE(l.sx, l.vx) << text_of(l);
        EXPECT_GE(l.sy, l.vy) << text_of(l);
        EXPECT_LE(l.sx + l.sw, l.vx + l.vw) << text_of(l);
        EXPECT_LE(l.sy + l.sh, l.vy + l.vh) << text_of(l);
        EXPECT_GE(l.sy, 0) << text_of(l);
        EXPECT_LE(l.sx + l.sw, width) << text_of(l);
        EXPECT_LE(l.sy + l.sh, height) << text_of(l);
    }

    // A picture of the screen into the build's artifacts, to look at.
    void shot(const std::string &name) {
        const fs::path to = fs::path(ZELTO_BUILD_DIR) / "artifacts" / ("preview-" + name + ".png");
        fs::create_directories(to.parent_path());
        EXPECT_EQ(run_tool({"import", "-window", "root", to.string()}, x.display()), 0);
    }

    // Opens the editor and answers its preview's web process, the one beside the main page's.
    void open_editor(pid_t &preview, int button_x = 890) {
        const size_t shown_before = app->count_lines_with("ipc> {\"ch\":\"win:preview\"");
        // On a loaded machine a click that comes while the page is still being laid out is
        // lost; the editor's first question tells that it arrived, so only then is it not
        // repeated.
        const size_t asked_before = app->count_lines_with("\"ch\":\"char:get\"");
        bool asked = false;
        for (int attempt = 0; attempt < 3 && !asked; ++attempt) {
            ASSERT_EQ(click_at(x, win, button_x, 22), 0); // the title bar's character button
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

const auto drawn = [](const Layout &l) { return l.drawn; };
const auto undrawn = [](const Layout &l) { return !l.drawn; };

// The editor's own question lies over the stage: the view goes undrawn, its document and process
// stay (so the camera and pose the player chose stay), and it is drawn again after the answer.
TEST_F(GuiPreview, AQuestionKeepsThePreviewAndDrawsItAgainAfterTheAnswer) {
    pid_t preview = 0;
    ASSERT_NO_FATAL_FAILURE(open_editor(preview));
    expect_on_stage(wait_layout(drawn), 1, 1100, 700);
    ASSERT_EQ(click_at(x, win, 508, 634),
              0); // «Применить к аккаунту»: offline, so «Сохранить PNG?»
    EXPECT_FALSE(wait_layout(undrawn).drawn);
    shot("question");
    EXPECT_EQ(web_processes(app->pid()).size(), 2u);
    ASSERT_EQ(run_tool({"xdotool", "key", "--delay", "80", "shift+Tab", "Return"}, x.display()), 0);
    expect_on_stage(wait_layout(drawn), 1, 1100, 700);
    const auto now = web_processes(app->pid());
    EXPECT_NE(std::find(now.begin(), now.end(), preview), now.end()) << "the same preview";
    EXPECT_EQ(app->count_lines_with("ipc> {\"ch\":\"win:preview-hide\""), 0u);
}

// The view follows the stage's size both ways when the window shrinks and grows.
TEST_F(GuiPreview, TheViewFollowsTheStagesSizeWhenTheWindowShrinksAndGrows) {
    pid_t preview = 0;
    ASSERT_NO_FATAL_FAILURE(open_editor(preview));
    expect_on_stage(wait_layout([](const Layout &l) { return l.drawn && l.vh == 480; }), 1, 1100,
                    700);
    ASSERT_NO_FATAL_FAILURE(resize(900, 580));
    const Layout small = wait_layout([](const Layout &l) { return l.drawn && l.vh == 400; });
    expect_on_stage(small, 1, 900, 580);
    EXPECT_EQ(small.sh, 400) << text_of(small);
    shot("shrunk");
    ASSERT_NO_FATAL_FAILURE(resize(1100, 700));
    const Layout big = wait_layout([](const Layout &l) { return l.drawn && l.vh == 480; });
    expect_on_stage(big, 1, 1100, 700);
    EXPECT_EQ(big.sh, 480) << text_of(big);
}

// The launcher in its smallest window at a scale set by hand in launcher.json, past the offered
// ones: the editor's box must scroll there.
class GuiPreviewScaled : public GuiPreview {
  protected:
    void SetUp() override {
        auto run_env = offline_player_env(env, x);
        auto store = testkit::read_all(env.data_dir() / "launcher.json");
        store.insert(store.rfind('}'), R"(,"settings":{"uiScale":1.5})");
        testkit::write_all(env.data_dir() / "launcher.json", store);
        ASSERT_NO_FATAL_FAILURE(start(run_env, 900, 580));
    }
};

// There the editor's box scrolls (turned over its padding, beside the controls' own scroller):
// once the stage passes the box's top, only its part still inside the box is drawn, never over
// the title bar.
TEST_F(GuiPreviewScaled, AScrolledStageIsDrawnOnlyWhereTheBoxShowsIt) {
    pid_t preview = 0;
    ASSERT_NO_FATAL_FAILURE(open_editor(preview, 596));
    expect_on_stage(wait_layout(drawn), 1.5, 900, 580);
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(run_tool({"xdotool", "mousemove", "--window", win, "850", "300", "click", "5"},
                           x.display()),
                  0);
    const Layout cut = wait_layout([](const Layout &l) { return l.drawn && l.vy < l.sy; });
    expect_on_stage(cut, 1.5, 900, 580);
    EXPECT_LT(cut.vy, 0) << text_of(cut);
    EXPECT_GE(cut.sy, 10) << "inside the box: " << text_of(cut); // it starts 8 CSS px down
    EXPECT_LT(cut.sh, cut.vh) << text_of(cut);
    shot("scrolled");
}

// A player's pack whose game crashes for want of memory a few seconds after Play (its Java is a
// wrapper that waits first), so the crash dialog opens over the editor.
class GuiPreviewCrash : public GuiPreview {
  protected:
    static constexpr const char *kJava = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";

    void SetUp() override {
        if (!fs::exists(kJava))
            GTEST_SKIP() << "no Java 17 at " << kJava;
        std::vector<std::pair<std::string, std::string>> prefixes;
        for (auto &[real, local] : e2e::kHosts)
            prefixes.emplace_back(real, server.url(local));
        testkit::write_endpoints(env.root(), prefixes);
        (void)e2e::serve_game(server, env.root() / "build");
        const fs::path java = env.root() / "slow-java";
        testkit::write_all(java, std::string("#!/bin/sh\nsleep 8\nexec ") + kJava + " \"$@\"\n");
        fs::permissions(java, fs::perms::owner_all);
        ASSERT_TRUE(api::dispatch("auth:offline", "Steve").ok());
        auto id = api::dispatch("packs:create",
                                util::Json{{"name", "Ваниль"},
                                           {"minecraft", "1.20.1"},
                                           {"loader", {{"type", "vanilla"}, {"version", ""}}}});
        ASSERT_TRUE(id.ok()) << id.error();
        pack = id->get<std::string>();
        ASSERT_TRUE(
            api::dispatch(
                "packSettings:set",
                util::Json{{"id", pack},
                           {"patch", {{"javaPath", java.string()}, {"jvmArgs", "-Dzelto.exit=3"}}}})
                .ok());
        ASSERT_TRUE(api::dispatch("settings:set", util::Json{{"lastPack", pack}}).ok());
        ASSERT_NO_FATAL_FAILURE(start(gui_env(x.display())));
    }

    testkit::FakeServer server;
    std::string pack;
};

// The game crashes while the editor is open: the crash dialog opens above it and the view goes
// undrawn, so none of the dialog is covered; after the dialog closes the same view is drawn again.
TEST_F(GuiPreviewCrash, TheCrashDialogOverTheEditorIsNotCoveredByTheView) {
    ASSERT_TRUE(app->wait_line_with("\"ch\":\"packs:state\",\"args\":[\"" + pack + "\"]", 60s))
        << app->all_lines();
    ASSERT_EQ(run_tool({"xdotool", "windowfocus", "--sync", win}, x.display()), 0);
    std::this_thread::sleep_for(1s); // the state's answer redraws the buttons
    // From the hero, Tab reaches Play.
    ASSERT_EQ(click_at(x, win, 700, 200), 0);
    ASSERT_EQ(run_tool({"xdotool", "key", "--delay", "60", "Tab", "Return"}, x.display()), 0);
    ASSERT_TRUE(app->wait_line_with("\"ch\":\"packs:play\"", 30s)) << app->all_lines();

    pid_t preview = 0;
    ASSERT_NO_FATAL_FAILURE(open_editor(preview));
    expect_on_stage(wait_layout(drawn), 1, 1100, 700);
    ASSERT_TRUE(app->wait_line_with(
        "eval> window.__zeltoEmit(\"game\", {\"running\":false,\"code\":3", 120s))
        << app->all_lines();
    EXPECT_FALSE(wait_layout(undrawn).drawn);
    shot("crash");
    EXPECT_EQ(web_processes(app->pid()).size(), 2u);

    ASSERT_EQ(click_at(x, win, 20, 650), 0); // the crash dialog's backdrop closes it
    expect_on_stage(wait_layout(drawn), 1, 1100, 700);
    const auto now = web_processes(app->pid());
    EXPECT_NE(std::find(now.begin(), now.end(), preview), now.end()) << "the same preview";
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
