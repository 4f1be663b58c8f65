// main/login.cpp and the sign-in window on a private X server: "auth:microsoft" on a worker, the
// UI thread opening and closing the window as the event loop does, the authorization page and
// the whole chain served by local fakes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "api/auth_commands.h"
#include "api_base/events.h"
#include "auth/auth.h"
#include "main/gui_harness.h"
#include "main/login.h"
#include "net/endpoints.h"
#include "platform/gui.h"
#include "store/store.h"
#include "support/fake_server.h"
#include "support/fresh_process.h"
#include "support/temp_env.h"

namespace {

using testkit::Reply;
using util::Json;
namespace gui = platform::gui;

// The main window is titled "Zelto Launcher", so this title is what tells the sign-in window apart
// from it.
constexpr const char *kTitle = "Вход в Microsoft";
// The fake profile service returns this id, and the first case expects it back as the selected
// account with "ms:" in front.
const std::string kProfileId = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

Reply json(const std::string &body) {
    return Reply::ok(body, "application/json");
}
Reply html(const std::string &body) {
    return Reply::ok(body, "text/html; charset=utf-8");
}

// The toplevel windows with the sign-in title (UI thread).
std::vector<GtkWindow *> sign_in_windows() {
    // GTK hands over the list itself but not the windows in it, so the list is freed below while
    // the windows keep their references.
    std::vector<GtkWindow *> out;
    GList *all = gtk_window_list_toplevels();
    for (GList *l = all; l; l = l->next) {
        GtkWindow *w = GTK_WINDOW(l->data);
        const char *title = gtk_window_get_title(w);
        // A toplevel may have no title, and building a string from null is undefined, so the null
        // test comes first. The visibility test leaves out windows that exist but are not shown.
        if (title && std::string(title) == kTitle && gtk_widget_get_visible(GTK_WIDGET(w)))
            out.push_back(w);
    }
    g_list_free(all);
    return out;
}

// One case's world: its environment, X server, fake services, main window and loop.
class SignInSession {
  public:
    // The order matters: the display variables are set before GTK starts, the endpoints are loaded
    // before a command can use them, and the window exists before a message can ask for a sign-in.
    // A failed ASSERT leaves only this function, which is why the macro below looks for a fatal
    // failure before it calls run().
    void set_up() {
        store::reset_for_tests();
        // GTK runs inside this process rather than in a child, so the display settings go into the
        // process's own environment.
        for (auto &[k, v] : guitest::gui_env(x.display()))
            setenv(k.c_str(), v.c_str(), 1);
        // Each pair swaps the front of an address and keeps the rest: oauth20_token.srf on the
        // login host becomes /live/oauth20_token.srf on the fake server, which is the path routed
        // below.
        testkit::write_endpoints(env.root(),
                                 {{"https://login.live.com/", server.url("/live/")},
                                  {"https://user.auth.xboxlive.com/", server.url("/xbl/")},
                                  {"https://xsts.auth.xboxlive.com/", server.url("/xsts/")},
                                  {"https://api.minecraftservices.com/", server.url("/mc/")}});
        // The mapping just written has to be read again, since this process may hold one loaded
        // earlier.
        net::reload_endpoints_for_tests();
        // The routes answer the chain in its order: Microsoft token, Xbox token, XSTS token,
        // Minecraft token, profile. The tokens all differ, so a value found in a request or on
        // disk shows which step it came from.
        server.route(
            "/live/oauth20_token.srf",
            json(R"({"access_token":"MS-ACCESS-SECRET","refresh_token":"MS-REFRESH-NEW"})"));
        server.route("/xbl/user/authenticate",
                     json(R"({"Token":"XBL-SECRET","DisplayClaims":{"xui":[{"uhs":"u1"}]}})"));
        server.route("/xsts/xsts/authorize",
                     json(R"({"Token":"XSTS-SECRET","DisplayClaims":{"xui":[{"uhs":"u1"}]}})"));
        server.route("/mc/authentication/login_with_xbox", json(R"({"access_token":"MC-SECRET"})"));
        server.route("/mc/minecraft/profile",
                     json(R"({"id":")" + kProfileId + R"(","name":"Alex"})"));

        // This is a hand-made argument list for GTK: a writable name, then the closing null. Both
        // arrays are static, so pointers to them stay valid after set_up returns.
        int argc = 1;
        static char name[] = "gui_sign_in_test";
        static char *args[] = {name, nullptr};
        char **argv = args;
        ASSERT_TRUE(gui::init(argc, argv));
        // The window is kept in the loop state because the wake handler passes that same state to
        // open_login.
        state.window =
            gui::create_main_window({.title = "Zelto Launcher", .width = 900, .height = 600});
        ASSERT_TRUE(state.window);
        auto view = gui::attach_web_view(
            *state.window, {.data_dir = env.data_dir() / "WebView2",
                            .scheme = "zelto",
                            .serve =
                                [this](std::string_view uri) {
                                    // The address is recorded under the lock because the first
                                    // case later searches this list for the sign-in page's probe.
                                    std::lock_guard lk(mu);
                                    served.emplace_back(uri);
                                    return gui::SchemeResponse{200, "text/html", "<p>main</p>"};
                                },
                            .origin = "zelto://app",
                            .message_handler = "ipc",
                            .on_message = [](std::string_view) {},
                            .first_uri = "zelto://app/index.html"});
        ASSERT_TRUE(view) << view.error();

        // The event loop's part: the proxy queues, the wake-up hands the sign-in messages to
        // the slot exactly as the loop's handler does.
        api::install_ui_proxy([this](api::UiMessageV &&m) {
            {
                // Messages come from the worker threads that run the commands. The lock covers the
                // push alone and is released before the wake-up.
                std::lock_guard lk(mu);
                queue.push_back(std::move(m));
            }
            // The result of the wake-up is also the proxy's answer to whoever posted the message.
            return gui::wake_ui();
        });
        gui::set_wake_handler([this] {
            // The queue is swapped out under the lock and worked through without it. The mutex is
            // not recursive, so a handler that posted another message while it was held would
            // block on itself in the proxy.
            std::deque<api::UiMessageV> now;
            {
                std::lock_guard lk(mu);
                now.swap(queue);
            }
            for (auto &m : now) {
                // Two kinds of message matter here, opening the window and delivering its outcome;
                // other kinds are dropped.
                if (auto *open = std::get_if<api::UiMessage::OpenLogin>(&m))
                    main::open_login(state, std::move(open->reply));
                else if (auto *result = std::get_if<api::UiMessage::LoginResult>(&m))
                    main::finish_login(std::move(result->outcome));
            }
            // The flag is read after the messages, so what was queued before the wake-up is still
            // handled before the loop ends.
            if (stop)
                gui::quit_loop(0);
        });
    }
    void tear_down() {
        // The proxy's lambda holds a pointer to this session, so it is taken out before the
        // session is destroyed.
        api::install_ui_proxy({});
        store::reset_for_tests();
    }

  protected:
    // Runs `work` on the UI thread and waits for it (false when the loop did not get to it).
    static bool on_ui(std::function<void()> work) {
        using Task = std::pair<std::function<void()>, std::shared_ptr<std::promise<void>>>;
        // The promise is shared between the caller and the queued task. If the wait below times
        // out, a task that runs late still has a live promise to set.
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        auto task = std::make_unique<Task>(std::move(work), done);
        // GTK calls belong on the thread that runs the loop, and an idle source is the way to get
        // there from a worker. Calling on_ui from the UI thread itself would block the loop it
        // waits for until the 20 seconds are up.
        g_idle_add(
            [](gpointer p) -> gboolean {
                // Ownership passes through the C callback as a raw pointer and is taken back here,
                // so the task is freed after its single run.
                std::unique_ptr<Task> t(static_cast<Task *>(p));
                t->first();
                t->second->set_value();
                return G_SOURCE_REMOVE;
            },
            task.release());
        return future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }

    // Runs `count` "auth:microsoft" requests (one after the other, or all at once, each later
    // one once the first window is there) and `meanwhile` on threads of their own; the loop runs
    // until all of them are done, or a minute has passed.
    std::vector<api::CommandResult> run_commands(int count, bool at_once,
                                                 std::function<void()> meanwhile = {}) {
        // The vector has its full size before a thread starts. Each request then writes its own
        // element, and nothing is moved under a running worker.
        std::vector<std::optional<api::CommandResult>> results(count);
        // Requests made one after the other share a thread. Two at once with `meanwhile` give 2 +
        // 1 = 3 threads; two in sequence without it give 1.
        const int threads = (at_once ? count : 1) + (meanwhile ? 1 : 0);
        auto left = std::make_shared<std::atomic<int>>(threads);
        // The thread that brings the counter to zero ends the loop. The flag is set before the
        // wake-up because the wake handler is what reads it. The counter is held by shared
        // pointer, so a detached worker can still decrement it after this method has returned.
        auto finish = [this, left] {
            if (--*left == 0) {
                stop = true;
                gui::wake_ui();
            }
        };
        std::vector<std::thread> workers;
        if (at_once) {
            for (int i = 0; i < count; ++i)
                workers.emplace_back([&, i, finish] {
                    // Later requests hold back until the sign-in page has been fetched. This makes
                    // request 0 the one that owns the window, so the results have a fixed order.
                    if (i > 0)
                        wait_for([&] { return server.hits("/live/oauth20_authorize.srf") > 0; });
                    // The command blocks this worker until it has an answer, which is why the loop
                    // must be running on the other thread.
                    results[i].emplace(api::cmd_auth_microsoft(Json()));
                    finish();
                });
        } else {
            // With a single thread the second request starts after the first has its answer, so
            // the two never compete for the window.
            workers.emplace_back([&, finish] {
                for (int i = 0; i < count; ++i)
                    results[i].emplace(api::cmd_auth_microsoft(Json()));
                finish();
            });
        }
        if (meanwhile)
            workers.emplace_back([meanwhile, finish] {
                meanwhile();
                finish();
            });
        // The limit is 600 naps of 100 ms, about a minute. The short naps let the thread notice
        // `stop` soon after the workers finish, so joining it costs little.
        std::thread watchdog([this] {
            for (int i = 0; i < 600 && !stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop = true;
            gui::wake_ui();
        });
        gui::run_loop();
        watchdog.join();
        // Read once after the loop has ended, this decides both whether the threads can be joined
        // and whether their results may be looked at.
        const bool all_done = *left == 0;
        for (auto &w : workers) {
            if (all_done)
                w.join();
            else
                w.detach(); // still waiting after a minute: the test has failed already
        }
        // The answer has `count` entries even after a timeout, so the cases can index it without a
        // size check. When a worker may still be writing, the stored results are left unread and
        // replaced by an error.
        std::vector<api::CommandResult> out;
        for (auto &r : results)
            out.push_back(
                all_done && r ? *r : api::CommandResult(util::err("no answer within a minute")));
        return out;
    }

    // The condition is tried first and then every 20 ms for up to 30 seconds. The callers ignore
    // the result: after a timeout they go on, and the later checks on hits and windows report the
    // failure.
    static bool wait_for(const std::function<bool()> &cond) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // This is the redirect address after the endpoint mapping, so it lies on the fake server and
    // its hits can be counted.
    std::string redirect() const { return server.url("/live/oauth20_desktop.srf"); }

    // Members are destroyed from the last to the first, so the loop state with its window goes
    // before the fake server, the X server and the environment it was made in.
    testkit::TempEnv env;
    guitest::XServer x;
    testkit::FakeServer server;
    main::LoopState state;
    // Guards `queue` and `served`; `stop` is atomic and needs no lock.
    std::mutex mu;
    std::deque<api::UiMessageV> queue;
    std::vector<std::string> served;
    std::atomic<bool> stop{false};
};

// GTK stays on the X display it was first opened on, and its loop once ended stays ended, for
// the life of the process: each case runs in a fresh process with an X server of its own.
#define SIGN_IN_TEST(name)                                                                         \
    struct name##Case : SignInSession {                                                            \
        void run();                                                                                \
    };                                                                                             \
    TEST(SignInWindow, name) {                                                                     \
        testkit::in_fresh_process([] {                                                             \
            name##Case c;                                                                          \
            c.set_up();                                                                            \
            if (!::testing::Test::HasFatalFailure())                                               \
                c.run();                                                                           \
            c.tear_down();                                                                         \
        });                                                                                        \
    }                                                                                              \
    void name##Case::run()

// The page loads an image from the main window's scheme and notes whether it was "reached" or
// "blocked". It puts that word into the code and leaves 1.5 seconds later, which gives the second
// thread time to look at the open window.
SIGN_IN_TEST(CodeFromTheRedirectSignsInAndTheWindowCloses) {
    // The page tries the launcher's own scheme first, then leaves for the redirect with a code.
    server.route("/live/oauth20_authorize.srf",
                 html("<img src='zelto://app/probe.png' onload='go(\"reached\")' "
                      "onerror='go(\"blocked\")'><script>function go(r){setTimeout(function(){"
                      "location.href='" +
                      redirect() +
                      "?code=M.' + r + '%2F1&state=s';}, 1500);}"
                      "</script>"));
    // The starting values are the failing ones: an empty title, a resizable window, one window
    // still open. If the UI thread is not reached, the checks below fail instead of passing by
    // default.
    std::string title;
    bool resizable = true;
    size_t open_after = 1;
    auto results = run_commands(1, false, [&] {
        wait_for([&] { return server.hits("/live/oauth20_authorize.srf") > 0; });
        on_ui([&] {
            auto wins = sign_in_windows();
            // Nothing is read unless exactly one sign-in window is open, so a missing or doubled
            // window shows up as an empty title.
            if (wins.size() == 1) {
                title = gtk_window_get_title(wins[0]);
                resizable = gtk_window_get_resizable(wins[0]);
            }
        });
        // The window is gone before the code goes on to the token exchange.
        wait_for([&] { return server.hits("/live/oauth20_token.srf") > 0; });
        on_ui([&] { open_after = sign_in_windows().size(); });
    });
    ASSERT_TRUE(results[0]) << results[0].error();
    EXPECT_EQ(title, kTitle);
    EXPECT_FALSE(resizable);

    auto page = server.requests("/live/oauth20_authorize.srf");
    ASSERT_EQ(page.size(), 1u);
    // The redirect stands in the query unescaped, while the space in the scope is written as %20.
    EXPECT_EQ(page[0].query,
              "client_id=00000000402b5328&response_type=code&redirect_uri=" + redirect() +
                  "&scope=XboxLive.signin%20offline_access&prompt=select_account");
    // The redirect is caught before it loads, and the sign-in page never reached the scheme.
    EXPECT_EQ(server.hits("/live/oauth20_desktop.srf"), 0u);
    {
        std::lock_guard lk(mu);
        for (auto &uri : served)
            EXPECT_EQ(uri.find("probe"), std::string::npos) << uri;
    }
    auto token = server.requests("/live/oauth20_token.srf");
    ASSERT_EQ(token.size(), 1u);
    // "blocked" proves the image did not load. The code is taken from the redirect undecoded as
    // M.blocked%2F1, and the form body then escapes its percent sign, so %2F arrives as %252F.
    EXPECT_NE(token[0].body.find("&code=M.blocked%252F1&"), std::string::npos) << token[0].body;

    EXPECT_EQ((*results[0])["selected"], "ms:" + kProfileId);
    ASSERT_EQ((*results[0])["accounts"].size(), 1u);
    EXPECT_EQ((*results[0])["accounts"][0]["name"], "Alex");
    EXPECT_EQ(open_after, 0u);
    // The refresh token returned by the fake exchange must not appear as plain text in the store's
    // file.
    EXPECT_EQ(testkit::read_all(store::file_path()).find("MS-REFRESH-NEW"), std::string::npos);
}

SIGN_IN_TEST(RedirectWithAnErrorEndsWithItsMessage) {
    // Server-side redirects are decided before they load too.
    server.route("/live/oauth20_authorize.srf",
                 {Reply::redirect(redirect() + "?error=access_denied&error_description=x"),
                  Reply::redirect(redirect() + "?error=server_error")});
    // The requests run one after the other, so the first gets the access_denied redirect and the
    // second the server_error one.
    auto results = run_commands(2, false);
    ASSERT_FALSE(results[0]);
    EXPECT_EQ(results[0].error(), "Вход отменён");
    ASSERT_FALSE(results[1]);
    EXPECT_EQ(results[1].error(), "Microsoft не вернул код входа");
    // Neither redirect was loaded, no token was asked for and no account was added.
    EXPECT_EQ(server.hits("/live/oauth20_desktop.srf"), 0u);
    EXPECT_EQ(server.hits("/live/oauth20_token.srf"), 0u);
    EXPECT_EQ(api::list_accounts()["accounts"], Json::array());
}

// The page has no redirect, so the first sign-in stays open until the second thread closes its
// window.
SIGN_IN_TEST(SecondRequestWhileOpenIsRefusedAndClosingTheWindowCancels) {
    server.route("/live/oauth20_authorize.srf",
                 html("<a href='https://example.invalid/help'>Справка</a>"));
    size_t open_after = 1;
    auto results = run_commands(2, true, [&] {
        wait_for([&] { return server.hits("/live/oauth20_authorize.srf") > 0; });
        // Let the second request get its answer while the first window stays.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        size_t open = 0;
        on_ui([&] { open = sign_in_windows().size(); });
        EXPECT_EQ(open, 1u);
        // The window manager's close request, as GTK delivers it.
        on_ui([&] {
            for (GtkWindow *w : sign_in_windows()) {
                GdkEvent *ev = gdk_event_new(GDK_DELETE);
                // Freeing the event releases its window, so the event is given a reference of its
                // own; without it the free would drop one that GTK still holds.
                ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(w))));
                gtk_main_do_event(ev);
                gdk_event_free(ev);
            }
        });
        // The count is taken in a separate task, after the one that delivered the close request.
        on_ui([&] { open_after = sign_in_windows().size(); });
    });
    ASSERT_FALSE(results[0]);
    EXPECT_EQ(results[0].error(), "Вход отменён");
    ASSERT_FALSE(results[1]);
    EXPECT_EQ(results[1].error(), "Окно входа уже открыто");
    EXPECT_EQ(open_after, 0u);
    // A single page load shows that the refused request did not open a page of its own.
    EXPECT_EQ(server.hits("/live/oauth20_authorize.srf"), 1u);
}

// The login host as it is, not sent to a fake; every other host stays offline.
void keep_the_login_host(const testkit::TempEnv &env) {
    testkit::write_endpoints(env.root(), {{"https://login.live.com/", "https://login.live.com/"}});
    net::reload_endpoints_for_tests();
}

// The pure parts of the slot: the redirect rule and the query reader.
TEST(LoginRedirect, CodeErrorOrNothing) {
    testkit::TempEnv env;
    keep_the_login_host(env);
    const std::string r = main::login_redirect_address();
    EXPECT_EQ(r, "https://login.live.com/oauth20_desktop.srf");
    EXPECT_EQ(r.size(), 42u);
    // The table fixes the rules: a code wins over an error, its value stays undecoded, an empty
    // code still counts as a code, and a fragment is cut off. Parameter names must match whole, so
    // codex and xcode are not taken for code.
    const std::vector<std::pair<std::string, api::LoginOutcome>> cases = {
        {r + "?code=M.R3_BAY.abc&lc=1033", std::string("M.R3_BAY.abc")},
        {r + "?lc=1033&code=a%2Fb%3D", std::string("a%2Fb%3D")},
        {r + "?code=", std::string("")},
        {r + "?code=abc#state=x&code=y", std::string("abc")},
        {r + "?error=access_denied&code=x", std::string("x")},
        {r + "?error=access_denied&error_description=The+user+denied", util::err("Вход отменён")},
        {r + "?error=server_error", util::err("Microsoft не вернул код входа")},
        {r + "?codex=1&xcode=2", util::err("Microsoft не вернул код входа")},
        {r, util::err("Microsoft не вернул код входа")},
    };
    for (auto &[uri, expected] : cases) {
        api::LoginOutcome got = main::parse_login_redirect(uri);
        // Success is compared first, so the next check sets a value against a value or a message
        // against a message.
        ASSERT_EQ(got.ok(), expected.ok()) << uri;
        EXPECT_EQ(got.ok() ? *got : got.error(), expected.ok() ? *expected : expected.error())
            << uri;
    }
    // The first of two equal names wins. A name without an equals sign gives nothing, unlike
    // "code=" above, which gives an empty value.
    EXPECT_EQ(main::query_param("a=1&b=2&a=3", "a"), std::optional<std::string>("1"));
    EXPECT_EQ(main::query_param("a", "a"), std::nullopt);
    EXPECT_EQ(main::query_param("", "a"), std::nullopt);
}

// True lets the navigation go on. False refuses it, and by then the outcome has been posted
// through the proxy.
TEST(LoginRedirect, OnlyTheRedirectIsRefusedAndPostsItsOutcome) {
    testkit::TempEnv env;
    keep_the_login_host(env);
    std::vector<api::UiMessageV> posted;
    api::install_ui_proxy([&](api::UiMessageV &&m) {
        posted.push_back(std::move(m));
        return true;
    });
    EXPECT_TRUE(main::on_login_navigation("https://login.live.com/oauth20_authorize.srf?x=1"));
    EXPECT_TRUE(main::on_login_navigation("https://account.live.com/help"));
    // One letter short of the redirect address, so it must pass as an ordinary page.
    EXPECT_TRUE(main::on_login_navigation("https://login.live.com/oauth20_desktop.sr"));
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(main::on_login_navigation("https://login.live.com/oauth20_desktop.srf?code=c1"));
    // The lambda refers to the local `posted`, so the proxy is removed before that vector goes
    // away.
    api::install_ui_proxy({});
    ASSERT_EQ(posted.size(), 1u);
    auto *result = std::get_if<api::UiMessage::LoginResult>(&posted[0]);
    ASSERT_TRUE(result && result->outcome);
    EXPECT_EQ(*result->outcome, "c1");
    EXPECT_EQ(main::format_login_error("x"), "Не удалось открыть окно входа: x");
}

} // namespace
