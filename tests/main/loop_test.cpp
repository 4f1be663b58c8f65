// The event loop's handler with a stand-in window, and the command line's pack argument.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "main/loop.h"
#include "main/single_instance.h"
#include "platform/fs.h"
#include "platform/instance.h"
#include "store/store.h"
#include "support/recorder.h"
#include "support/temp_env.h"
#include "tray/activation.h"

namespace {

// Records each call as text in the order it came. Tests compare the whole list, so an unexpected
// extra call fails them as well as a missing one.
struct FakeWindow : platform::gui::Window {
    std::vector<std::string> calls;
    void minimize() override { calls.push_back("minimize"); }
    void toggle_maximize() override { calls.push_back("toggle_maximize"); }
    void begin_drag() override { calls.push_back("begin_drag"); }
    void hide() override { calls.push_back("hide"); }
    void show() override { calls.push_back("show"); }
    void eval_script(const std::string &s) override { calls.push_back("eval " + s); }
    double set_zoom(double f) override {
        calls.push_back("zoom");
        return f;
    }
    void show_preview(const platform::gui::PageRect &r,
                      const platform::gui::PageRect &seen) override {
        // The numbers are written in their shortest form, 40 and not 40.0, and the expected texts
        // rely on that.
        calls.push_back(fmt::format("show_preview {} {} {} {} seen {} {} {} {}", r.x, r.y, r.width,
                                    r.height, seen.x, seen.y, seen.width, seen.height));
    }
    void hide_preview() override { calls.push_back("hide_preview"); }
};

// The state owns the window, and the raw pointer only looks at it. It is taken before the move and
// stays valid as long as state.window is not replaced.
struct Loop {
    main::LoopState state;
    main::LoopControl control;
    FakeWindow *window;
    Loop() {
        auto w = std::make_unique<FakeWindow>();
        window = w.get();
        state.window = std::move(w);
    }
    void handle(main::LoopEvent e) { main::handle_loop_event(state, std::move(e), control); }
};

TEST(Loop, CloseHidesOnlyWhenMinimizeToTrayIsTheValueTrue) {
    testkit::TempEnv env;
    // Only the JSON value true hides the window. The text "true", the number 1 and a missing key
    // all count as no.
    const std::pair<const char *, bool> cases[] = {
        {R"({"minimizeToTray": true})", true},
        {R"({"minimizeToTray": false})", false},
        {R"({"minimizeToTray": "true"})", false},
        {R"({"minimizeToTray": 1})", false},
        {R"({})", false},
    };
    for (auto [settings, hides] : cases) {
        SCOPED_TRACE(settings);
        testkit::write_all(store::file_path(), std::string("{\"settings\": ") + settings + "}");
        // Makes the store start over, so that the file just written decides this case and not the
        // settings of the previous one.
        store::reset_for_tests();
        Loop loop;
        loop.handle(api::UiMessageV{api::UiMessage::Close{}});
        // Hiding and exiting exclude each other: when the window is hidden the loop goes on, and
        // when the loop ends the window gets no call at all.
        EXPECT_EQ(loop.control.exit, !hides);
        EXPECT_EQ(loop.control.exit_code, 0);
        EXPECT_EQ(loop.window->calls,
                  hides ? std::vector<std::string>{"hide"} : std::vector<std::string>{});
    }
}

TEST(Loop, WindowCloseRequestComesBackAsCloseInALaterTurn) {
    testkit::TempEnv env;
    testkit::UiRecorder rec;
    Loop loop;
    // The request only posts a Close message, which the recorder catches in place of the loop. The
    // choice between hiding and exiting falls when that message is handled.
    loop.handle(main::WindowCloseRequest{});
    EXPECT_FALSE(loop.control.exit) << "not decided inside the request";
    EXPECT_TRUE(loop.window->calls.empty());
    ASSERT_EQ(rec.count(), 1u);
    EXPECT_TRUE(std::holds_alternative<api::UiMessage::Close>(rec.messages()[0]));
}

TEST(Loop, SignInRequestWithoutAWebContextIsAnsweredSoItsCommandDoesNotWait) {
    Loop loop;
    // The future is taken before the message goes out, and the handler answers through the shared
    // promise.
    auto reply = std::make_shared<std::promise<api::LoginOutcome>>();
    auto answer = reply->get_future();
    loop.handle(api::UiMessageV{api::UiMessage::OpenLogin{reply}});
    // Waiting zero seconds requires the answer to be there when handle returns. ASSERT matters
    // here, because get would otherwise wait without end.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const api::LoginOutcome got = answer.get();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "Не удалось открыть окно входа");
    EXPECT_FALSE(loop.control.exit);
}

TEST(Loop, PreviewMessagesReachTheWindowWithTheirRectangle) {
    Loop loop;
    // The first four numbers are the rectangle and the last four its seen part. The second message
    // leaves the seen part out, and it arrives as 0 0 0 0.
    loop.handle(
        api::UiMessageV{api::UiMessage::ShowPreview{12.5, 40, 340, 300.25, 12.5, 60, 340, 280.25}});
    loop.handle(api::UiMessageV{api::UiMessage::ShowPreview{0, 0, 1, 1}});
    loop.handle(api::UiMessageV{api::UiMessage::HidePreview{}});
    EXPECT_EQ(loop.window->calls,
              (std::vector<std::string>{"show_preview 12.5 40 340 300.25 seen 12.5 60 340 280.25",
                                        "show_preview 0 0 1 1 seen 0 0 0 0", "hide_preview"}));
    EXPECT_FALSE(loop.control.exit);
}

TEST(Loop, QueueKeepsOrderAndEmptiesOnTake) {
    main::UiQueue q;
    q.push(api::UiMessage::EvalScript{"a"});
    q.push(api::UiMessage::Show{});
    q.push(api::UiMessage::EvalScript{"b"});
    // Taking empties the queue as well, so the second take at the end gets nothing.
    auto all = q.take_all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(std::get<api::UiMessage::EvalScript>(all[0]).script, "a");
    EXPECT_TRUE(std::holds_alternative<api::UiMessage::Show>(all[1]));
    EXPECT_EQ(std::get<api::UiMessage::EvalScript>(all[2]).script, "b");
    EXPECT_TRUE(q.take_all().empty());
}

TEST(PackArg, FirstArgumentWithTheExactPrefixCounts) {
    using Args = std::vector<std::string>;
    // An empty value after the prefix is still an argument and gives "", unlike nullopt for none
    // at all. The value runs to the end of the argument, so "--pack=a=b c" gives "a=b c".
    const std::pair<Args, std::optional<std::string>> cases[] = {
        {{"/usr/bin/zelto-launcher"}, std::nullopt},
        {{"zelto", "--pack=my-abc"}, "my-abc"},
        {{"zelto", "--pack="}, ""},
        {{"zelto", "--pack=a", "--pack=b"}, "a"},
        {{"zelto", "--PACK=x"}, std::nullopt},
        {{"zelto", "--pack", "x"}, std::nullopt},
        {{"zelto", " --pack=x"}, std::nullopt},
        {{"--pack=self"}, "self"}, // the program path is scanned too
        {{"zelto", "--pack=a=b c"}, "a=b c"},
    };
    for (const auto &[args, want] : cases) {
        SCOPED_TRACE(args.back());
        EXPECT_EQ(main::find_pack_arg(args), want);
    }
}

TEST(SecondStart, HandsThePackToTheRunningInstance) {
    testkit::TempEnv env;
    ASSERT_TRUE(platform::create_private_dir(store::data_dir()));
    testkit::UiRecorder rec;
    // Plays the part of the running instance. The data folder has to exist first, which is why it
    // is created above.
    auto event = platform::ActivationEvent::create(store::data_dir());
    ASSERT_TRUE(event);

    // Leftover text from an earlier start, to show that the hand-off replaces the content and does
    // not append to it.
    testkit::write_all(tray::activation_file_path(), "older");
    main::hand_off_to_running_instance({"zelto", "--pack=my-abc"});
    EXPECT_EQ(testkit::read_all(tray::activation_file_path()), "my-abc");
    // The file is written and the event signalled by the hand-off, then take_activation turns the
    // file's content into one open-pack event.
    ASSERT_TRUE(event->wait());
    tray::take_activation();
    EXPECT_EQ(rec.events("open-pack"), std::vector<util::Json>{util::Json("my-abc")});

    // Without the argument the file is emptied, so nothing is opened.
    main::hand_off_to_running_instance({"zelto"});
    EXPECT_EQ(testkit::read_all(tray::activation_file_path()), "");
    // The event is signalled even without a pack, so the running instance still learns of the
    // second start.
    ASSERT_TRUE(event->wait());
}

TEST(SecondStart, WithoutARunningListenerEndsWithoutWaiting) {
    testkit::TempEnv env;
    ASSERT_TRUE(platform::create_private_dir(store::data_dir()));
    // No event was created in this folder, so there is nobody to signal. The call has to return
    // all the same, with the pack already written to the file.
    main::hand_off_to_running_instance({"zelto", "--pack=x"});
    EXPECT_EQ(testkit::read_all(tray::activation_file_path()), "x");
}

} // namespace
