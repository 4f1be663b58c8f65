// The loop, its wake-up from other threads, the error box and the system browser.
#include <atomic>
#include <clocale>

#include "platform/linux/gui/gui_internal.h"
#include "platform/shell.h"

namespace platform::gui {

namespace {

std::function<void()> g_on_wake; // set once on the UI thread before the loop runs
std::atomic<bool> g_wake_scheduled{false};
std::atomic<bool> g_loop_ended{false};
int g_exit_code = 0;

gboolean run_wake(gpointer) {
    // Cleared before the handler takes the queue, so a push after this point schedules anew.
    g_wake_scheduled.store(false);
    if (g_on_wake)
        g_on_wake();
    return G_SOURCE_REMOVE;
}

} // namespace

bool init(int &argc, char **&argv) {
    const bool ok = gtk_init_check(&argc, &argv);
    // GTK takes the user's locale; numbers in JSON and messages keep the "6.0" form.
    setlocale(LC_NUMERIC, "C");
    return ok;
}

int run_loop() {
    if (!g_loop_ended.load())
        gtk_main();
    g_loop_ended.store(true);
    return g_exit_code;
}

void quit_loop(int code) {
    g_exit_code = code;
    g_loop_ended.store(true);
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

bool wake_ui() {
    if (g_loop_ended.load())
        return false;
    // An idle source, never a direct call: messages posted by a UI callback run after it.
    if (!g_wake_scheduled.exchange(true))
        g_idle_add_full(G_PRIORITY_DEFAULT, run_wake, nullptr, nullptr);
    return true;
}

void set_wake_handler(std::function<void()> on_wake) {
    g_on_wake = std::move(on_wake);
}

void error_box(const std::string &caption, const std::string &text) {
    GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

bool open_uri(const std::string &uri) {
    return platform::open_uri_with_default_app(uri).ok();
}

} // namespace platform::gui
