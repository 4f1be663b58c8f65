// Desktop notifications through libnotify. Everything runs on the UI thread: libnotify's
// signals arrive from the loop's main context, and so the click handler runs there too.
#include <libnotify/notify.h>

#include "platform/linux/gui/gui_internal.h"

namespace platform::gui {

namespace {

struct Pending {
    std::string title;
    std::string body;
    std::function<void()> on_click;
};

void on_default_action(NotifyNotification *, char *, gpointer data) {
    auto *click = static_cast<std::function<void()> *>(data);
    if (*click)
        (*click)();
}

void free_click(gpointer data) {
    delete static_cast<std::function<void()> *>(data);
}

void on_closed(NotifyNotification *n, gpointer) {
    g_object_unref(n);
}

gboolean show_on_ui_thread(gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending *>(data));
    if (!notify_is_initted() && !notify_init("Zelto Launcher"))
        return G_SOURCE_REMOVE;
    NotifyNotification *n = notify_notification_new(p->title.c_str(), p->body.c_str(), nullptr);
    // "default" is the click on the notification itself, not a button.
    notify_notification_add_action(n, "default", "Открыть", on_default_action,
                                   new std::function<void()>(std::move(p->on_click)), free_click);
    g_signal_connect(n, "closed", G_CALLBACK(on_closed), nullptr);
    GError *error = nullptr;
    if (!notify_notification_show(n, &error)) {
        // No notification service: nothing to tell anyone.
        if (error)
            g_error_free(error);
        g_object_unref(n);
    }
    return G_SOURCE_REMOVE;
}

} // namespace

void show_notification(const std::string &title, const std::string &body,
                       std::function<void()> on_click) {
    g_main_context_invoke(nullptr, show_on_ui_thread,
                          new Pending{title, body, std::move(on_click)});
}

} // namespace platform::gui
