#include "api_base/events.h"

#include <future>
#include <memory>
#include <mutex>

namespace api {

namespace {
std::mutex g_slot_mu;
UiProxy g_proxy;
} // namespace

void install_ui_proxy(UiProxy proxy) {
    std::lock_guard lk(g_slot_mu);
    g_proxy = std::move(proxy);
}

void post_ui_message(UiMessageV msg) {
    // The proxy is called under the slot's mutex, so wake-ups and the queue stay in step and
    // messages keep the order in which they were posted.
    std::lock_guard lk(g_slot_mu);
    if (!g_proxy)
        return;
    g_proxy(std::move(msg));
}

std::string event_script(const std::string &channel, const util::Json &data) {
    return "window.__zeltoEmit(" + util::dump_compact(util::Json(channel)) + ", " +
           util::dump_compact(data) + ")";
}

void emit(const std::string &channel, util::Json data) {
    post_ui_message(UiMessage::EvalScript{event_script(channel, data)});
}

const char *ui_message_name(const UiMessageV &m) {
    static const char *const names[] = {"EvalScript",  "Minimize",   "ToggleMaximize", "DragWindow",
                                        "Close",       "Quit",       "Hide",           "Show",
                                        "Zoom",        "OpenLogin",  "LoginResult",    "FileDialog",
                                        "ShowPreview", "HidePreview"};
    return names[m.index()];
}

std::optional<std::string> ask_file_dialog(FileDialogRequest request) {
    auto reply = std::make_shared<std::promise<FileDialogAnswer>>();
    std::future<FileDialogAnswer> answer = reply->get_future();
    post_ui_message(UiMessage::FileDialog{std::move(request), std::move(reply)});
    try {
        if (FileDialogAnswer chosen = answer.get(); chosen && !chosen->empty())
            return std::move(*chosen);
    } catch (const std::future_error &) {
        // The UI side dropped the request without an answer.
    }
    return std::nullopt;
}

} // namespace api
