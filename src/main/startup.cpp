#include "main/startup.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/bridge.h"
#include "api/update_commands.h"
#include "api_base/events.h"
#include "main/asset_server.h"
#include "main/loop.h"
#include "main/single_instance.h"
#include "main/trace.h"
#include "platform/fs.h"
#include "platform/gui.h"
#include "platform/instance.h"
#include "platform/process.h"
#include "store/store.h"
#include "tray/activation.h"
#include "tray/notifier.h"
#include "tray/tray.h"

namespace main {

namespace {

namespace gui = platform::gui;

constexpr const char *kTitle = "Zelto Launcher";
// Where a user without a working WebKitGTK learns how to get it.
constexpr const char *kRuntimeHelpUri = "https://webkitgtk.org/";

void report_web_view_failure(const std::string &error) {
    gui::error_box(kTitle, fmt::format("Не удалось открыть окно лаунчера: {}", error));
    // The message box already told the user; the help page is a courtesy.
    (void)gui::open_uri(kRuntimeHelpUri);
}

gui::SchemeResponse serve(std::string_view uri) {
    UiResponse r = serve_ui_request(uri);
    return {
        .status = r.status, .content_type = std::move(r.content_type), .body = std::move(r.body)};
}

void start_activation_listener(platform::ActivationEvent event) {
    std::thread([ev = std::move(event)]() mutable { tray::wait_for_activation(ev); }).detach();
}

// uiScale applies only as a JSON number above 0 other than 1.
void apply_ui_scale(LoopState &state, LoopControl &control) {
    const util::Json settings = store::settings();
    const util::Json &scale = util::member(settings, "uiScale");
    if (!scale.is_number())
        return;
    const double f = scale.get<double>();
    if (f > 0 && f != 1)
        handle_loop_event(state, api::UiMessageV{api::UiMessage::Zoom{f}}, control);
}

[[noreturn]] void end_process(int code) {
    // Detached workers may still hold the store or the proxy: no static destructors.
    std::fflush(nullptr);
    std::quick_exit(code);
}

} // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv, argv + argc);
    platform::ignore_broken_pipe_signal();
    platform::return_freed_memory_promptly();
    const platform::fs::path data = store::data_dir();
    // Start-up goes on without it: the store then keeps its state in memory only.
    (void)platform::create_private_dir(data);

    // Single instance: the lock lives as long as this process.
    static platform::InstanceLock lock = platform::InstanceLock::acquire(data);
    if (lock.role() == platform::InstanceRole::AlreadyRunning) {
        hand_off_to_running_instance(args);
        return 0;
    }
    // The activation signal; its listener starts once the proxy below exists, so an early
    // activation is queued for the loop instead of lost after its file was deleted.
    auto activation = platform::ActivationEvent::create(data);

    if (!gui::init(argc, argv))
        return 1;

    // The loop's queue and its proxy.
    static LoopState state;
    static LoopControl control;
    static UiQueue queue;
    gui::set_wake_handler([] {
        for (api::UiMessageV &m : queue.take_all()) {
            handle_loop_event(state, std::move(m), control);
            if (control.exit)
                break;
        }
        if (control.exit)
            gui::quit_loop(control.exit_code);
    });
    api::install_ui_proxy([](api::UiMessageV &&m) {
        queue.push(std::move(m));
        return gui::wake_ui();
    });
    if (activation)
        start_activation_listener(std::move(*activation));

    // The main window, visible at once.
    state.window = gui::create_main_window({
        .title = kTitle,
        .width = 1100,
        .height = 700,
        .min_width = 900,
        .min_height = 580,
        .on_close_request = [] { handle_loop_event(state, WindowCloseRequest{}, control); },
        .on_preview_layout = [](const std::string &layout) { trace("preview> ", layout); },
    });
    if (!state.window)
        return 1;

    // The web view with the page.
    util::Status view = gui::attach_web_view(
        *state.window, {
                           .data_dir = data / "WebView2",
                           .scheme = "zelto",
                           .serve = serve,
                           .origin = kLocalOrigin,
                           .bridge_script = api::bridge_script(),
                           .message_handler = "ipc",
                           .on_message = on_ipc_message,
                           .first_uri = fmt::format("{}/index.html", kLocalOrigin),
                           .on_failure =
                               [](const std::string &error) {
                                   report_web_view_failure(error);
                                   gui::quit_loop(0);
                               },
                       });
    if (!view) {
        report_web_view_failure(view.error());
        return 0;
    }

    // Zoom from the settings.
    apply_ui_scale(state, control);

    // The pack of the command line, once the page has had time to listen.
    if (auto pack = find_pack_arg(args))
        std::thread(open_pack_later, std::move(*pack)).detach();

    // The update check.
    api::start_update_check();

    // The tray; start-up goes on without one when it cannot be built.
    state.tray = tray::create_tray();
    state.tray_visible = [] { return state.tray && gui::tray_host_running(); };

    // The pack-update notifier, for as long as the program runs.
    std::thread(tray::notify_pack_updates).detach();

    // The sign-in window makes its own view on the main view's context when it opens.

    // The process ends with the loop.
    end_process(gui::run_loop());
}

} // namespace main

int zelto_launcher_main(int argc, char **argv) {
    return main::main(argc, argv);
}
