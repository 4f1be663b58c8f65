// The real program under a private X server: the page over the custom scheme and its bridge,
// the hand-off of a later start, the pack argument, the zoom setting and closing.
#include <gtest/gtest.h>

#include "main/gui_harness.h"
#include "support/temp_env.h"

namespace {

using namespace guitest;

constexpr const char *kFirstAnswer = "eval> window.__zeltoResolve(1, true, ";

void write_settings(const testkit::TempEnv &env, const std::string &json) {
    testkit::write_all(env.data_dir() / "launcher.json", json);
}

// A later start runs without any display: it only hands over and ends.
std::optional<int> run_second_start(std::vector<std::string> args) {
    std::vector<std::string> argv{launcher_path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Child second(argv, {{"DISPLAY", ""}}, false);
    return second.wait_exit(30s);
}

// Waits until the page has made its first request and got its answer.
void expect_page_ready(Child &app) {
    auto ask = app.wait_line([](const std::string &l) {
        return l.rfind("ipc> ", 0) == 0 && l.find("\"settings:get\"") != std::string::npos;
    });
    ASSERT_TRUE(ask) << app.all_lines();
    EXPECT_NE(ask->find("\"id\":1"), std::string::npos) << *ask;
    ASSERT_TRUE(app.wait_line_with(kFirstAnswer)) << app.all_lines();
}

TEST(GuiLauncher, PageLoadsOverItsSchemeAndItsFirstRequestIsAnswered) {
    testkit::TempEnv env;
    XServer x;
    auto app = start_launcher(x);
    expect_page_ready(*app);
    const auto answer = app->wait_line_with(kFirstAnswer);
    // The answer is the effective settings object.
    EXPECT_NE(answer->find("\"memoryMb\":"), std::string::npos) << *answer;

    // The window is there under its title, and a picture of it is kept for people to look at.
    ASSERT_FALSE(window_of(x).empty());
    std::this_thread::sleep_for(1s); // let the answer reach the page's list
    const fs::path shot = fs::path(ZELTO_BUILD_DIR) / "artifacts" / "launcher-window.png";
    fs::create_directories(shot.parent_path());
    EXPECT_EQ(run_tool({"import", "-window", "root", shot.string()}, x.display()), 0);
    EXPECT_GT(fs::file_size(shot), 1000u);
}

// The page's first answer carries the stored CurseForge key; its trace line does not.
TEST(GuiLauncher, StartUpTraceHoldsNoStoredKey) {
    testkit::TempEnv env;
    write_settings(env, R"({"settings": {"curseforgeApiKey": "stored-key-789"}})");
    XServer x;
    auto app = start_launcher(x);
    expect_page_ready(*app);
    const auto answer = app->wait_line_with(kFirstAnswer);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find(R"("curseforgeApiKey":"********")"), std::string::npos) << *answer;
    EXPECT_EQ(app->all_lines().find("stored-key-789"), std::string::npos) << app->all_lines();
}

TEST(GuiLauncher, SecondStartWithPackHandsItToTheRunningInstance) {
    testkit::TempEnv env;
    XServer x;
    auto app = start_launcher(x);
    expect_page_ready(*app);

    EXPECT_EQ(run_second_start({"--pack=my-abc"}), 0);
    EXPECT_TRUE(app->wait_line_with("eval> window.__zeltoEmit(\"open-pack\", \"my-abc\")"))
        << app->all_lines();
    EXPECT_FALSE(fs::exists(env.data_dir() / "activate.txt"));
    EXPECT_FALSE(app->wait_exit(0ms)) << "the first instance keeps running";
}

TEST(GuiLauncher, SecondStartWithoutPackOpensNothing) {
    testkit::TempEnv env;
    XServer x;
    auto app = start_launcher(x);
    expect_page_ready(*app);

    EXPECT_EQ(run_second_start({"--other"}), 0);
    // The running instance took the (empty) hand-off file...
    const auto end = Clock::now() + 30s;
    while (fs::exists(env.data_dir() / "activate.txt") && Clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(env.data_dir() / "activate.txt"));
    // ...and opens no pack.
    EXPECT_FALSE(app->wait_line_with("\"open-pack\"", 2s)) << app->all_lines();
}

TEST(GuiLauncher, FirstStartWithEmptyPackEmitsItAfterTwoSeconds) {
    testkit::TempEnv env;
    XServer x;
    auto app = start_launcher(x, {"--pack="});
    Clock::time_point at;
    ASSERT_TRUE(app->wait_line_with("eval> window.__zeltoEmit(\"open-pack\", \"\")", 30s, &at))
        << app->all_lines();
    EXPECT_GE(at - app->started(), 2s);
}

struct ScaleCase {
    const char *name;
    const char *json; // value of uiScale in launcher.json
    const char *zoom; // trace of the applied zoom, or nullptr for none
};

void PrintTo(const ScaleCase &c, std::ostream *os) {
    *os << c.json;
}

class GuiUiScale : public testing::TestWithParam<ScaleCase> {};

TEST_P(GuiUiScale, OnlyANumberAboveZeroOtherThanOneZooms) {
    testkit::TempEnv env;
    write_settings(env, std::string("{\"settings\": {\"uiScale\": ") + GetParam().json + "}}");
    XServer x;
    auto app = start_launcher(x);
    expect_page_ready(*app);
    // The zoom is set before the loop runs, so before the page's first request.
    if (GetParam().zoom)
        EXPECT_TRUE(app->has_line_with(std::string("zoom> ") + GetParam().zoom))
            << app->all_lines();
    else
        EXPECT_FALSE(app->has_line_with("zoom> ")) << app->all_lines();
}

INSTANTIATE_TEST_SUITE_P(
    Values, GuiUiScale,
    testing::Values(ScaleCase{"quarter_more", "1.25", "1.25"}, ScaleCase{"whole_two", "2", "2"},
                    ScaleCase{"one", "1", nullptr}, ScaleCase{"zero", "0", nullptr},
                    ScaleCase{"negative", "-1", nullptr}, ScaleCase{"text", "\"abc\"", nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// Under this session bus no tray host runs: a hidden window could never come back, so closing
// ends the program even in tray mode (hiding with a tray host: gui_tray_test.cpp).
TEST(GuiLauncher, CloseEndsWithMinimizeToTrayWhenNoTrayHostRuns) {
    testkit::TempEnv env;
    write_settings(env, R"({"settings": {"minimizeToTray": true}})");
    XServer x;
    auto app = start_launcher(x);
    expect_page_ready(*app);
    click_close_button(x, *app);
    EXPECT_EQ(app->wait_exit(30s), 0) << app->all_lines();
}

struct CloseCase {
    const char *name;
    const char *json; // launcher.json
};

void PrintTo(const CloseCase &c, std::ostream *os) {
    *os << c.name;
}

class GuiCloseEnds : public testing::TestWithParam<CloseCase> {};

TEST_P(GuiCloseEnds, CloseEndsTheProgramWithoutTrayMode) {
    testkit::TempEnv env;
    write_settings(env, GetParam().json);
    XServer x;
    auto app = start_launcher(x);
    expect_page_ready(*app);
    click_close_button(x, *app);
    EXPECT_EQ(app->wait_exit(30s), 0) << app->all_lines();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, GuiCloseEnds,
    testing::Values(CloseCase{"absent", R"({"settings": {}})"},
                    CloseCase{"text_true", R"({"settings": {"minimizeToTray": "true"}})"},
                    CloseCase{"number_one", R"({"settings": {"minimizeToTray": 1}})"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
