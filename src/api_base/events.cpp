#include "api_base/events.h"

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
    if (!g_proxy) return;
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
    static const char *const names[] = {"EvalScript", "Minimize", "ToggleMaximize", "DragWindow",
                                        "Close",      "Quit",     "Hide",           "Show",
                                        "Zoom",       "OpenLogin", "LoginResult", "FileDialog"};
    return names[m.index()];
}

} // namespace api
