#include "main/loop.h"

#include <fmt/format.h>

#include "api/bridge.h"
#include "api_base/events.h"
#include "main/login.h"
#include "main/trace.h"
#include "store/store.h"

namespace main {

namespace {

// Merges the lambdas into one visitor with an operator() for each; a message type that no lambda
// accepts fails to compile.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

void apply_zoom(platform::gui::Window &window, double factor) {
    // The trace shows the factor set_zoom returns, which need not be the one requested.
    const double now = window.set_zoom(factor);
    trace("zoom> ", fmt::format("{}", now));
}

// Answered from a later turn of the loop; the worker that asked waits for it.
void open_file_dialog(LoopState &state, api::UiMessage::FileDialog &m) {
    const api::FileDialogRequest &r = m.request;
    const platform::gui::FileDialogOptions opts{.title = r.title,
                                                .executable = r.executable,
                                                .filter_name = r.filter_name,
                                                .filter_extension = r.filter_extension,
                                                .more_extensions = r.more_extensions,
                                                .proposed_name = r.proposed_name};
    // The callback takes over the reply channel, because the message is gone by the time the user
    // chooses. A dialog closed without a choice answers nullopt, so the waiting worker is released
    // either way.
    auto done = [reply = std::move(m.reply)](std::optional<std::filesystem::path> chosen) {
        if (!reply)
            return;
        if (chosen)
            reply->set_value(chosen->string());
        else
            reply->set_value(std::nullopt);
    };
    // save is tested first, so it wins when folder is set as well.
    if (r.save)
        platform::gui::save_file_dialog(state.window.get(), opts, std::move(done));
    else if (r.folder)
        platform::gui::folder_dialog(state.window.get(), opts, std::move(done));
    else
        platform::gui::open_file_dialog(state.window.get(), opts, std::move(done));
}

void show_preview(platform::gui::Window &w, const api::UiMessage::ShowPreview &m) {
    w.show_preview({m.x, m.y, m.width, m.height},
                   {m.visible_x, m.visible_y, m.visible_width, m.visible_height});
}

void handle_message(LoopState &state, api::UiMessageV &msg, LoopControl &control) {
    platform::gui::Window &w = *state.window;
    std::visit(Overloaded{
                   [&](api::UiMessage::EvalScript &m) {
                       trace("eval> ", m.script);
                       w.eval_script(m.script);
                   },
                   [&](api::UiMessage::Minimize &) { w.minimize(); },
                   [&](api::UiMessage::ToggleMaximize &) { w.toggle_maximize(); },
                   [&](api::UiMessage::DragWindow &) { w.begin_drag(); },
                   [&](api::UiMessage::Close &) {
                       // Only the JSON value true hides; "true", 1 or absent end the program.
                       // Without a tray to show it again, a hidden window would be lost.
                       if (util::flag(store::settings(), "minimizeToTray") &&
                           (!state.tray_visible || state.tray_visible()))
                           w.hide();
                       else
                           control.end(0);
                   },
                   [&](api::UiMessage::Quit &) { control.end(0); },
                   [&](api::UiMessage::Hide &) { w.hide(); },
                   [&](api::UiMessage::Show &) { w.show(); },
                   [&](api::UiMessage::Zoom &m) { apply_zoom(w, m.factor); },
                   [&](api::UiMessage::OpenLogin &m) { open_login(state, std::move(m.reply)); },
                   [&](api::UiMessage::LoginResult &m) { finish_login(std::move(m.outcome)); },
                   [&](api::UiMessage::FileDialog &m) { open_file_dialog(state, m); },
                   [&](api::UiMessage::ShowPreview &m) { show_preview(w, m); },
                   [&](api::UiMessage::HidePreview &) { w.hide_preview(); },
               },
               msg);
}

} // namespace

void UiQueue::push(api::UiMessageV msg) {
    std::lock_guard lk(mu_);
    q_.push_back(std::move(msg));
}

std::deque<api::UiMessageV> UiQueue::take_all() {
    std::lock_guard lk(mu_);
    // Swaps the whole queue out under the lock. Handlers then run without it and may push again;
    // what they push waits for the next call.
    return std::exchange(q_, {});
}

void handle_loop_event(LoopState &state, LoopEvent event, LoopControl &control) {
    if (std::holds_alternative<WindowCloseRequest>(event)) {
        // Handled like "win:close" in a later turn of the loop.
        api::post_ui_message(api::UiMessage::Close{});
        return;
    }
    // The proxy is installed before the main window is created, so messages can arrive this early;
    // they are dropped.
    if (!state.window)
        return;
    handle_message(state, std::get<api::UiMessageV>(event), control);
}

void on_ipc_message(std::string_view text) {
    trace("ipc> ", text);
    api::handle_ipc_message(text);
}

} // namespace main
