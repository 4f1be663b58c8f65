#pragma once
// Shared by the GTK files of the window layer; never included outside src/platform/linux/gui.
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gui.h"

namespace platform::gui {

// The display server's current time for a window (X11), else GDK_CURRENT_TIME. Kept apart:
// the X11 headers' macros clash with our names.
guint32 server_time(GdkWindow *window);

// The program's icon, a new reference (window and tray share it).
GdkPixbuf *program_icon();

// Everything the main view's callbacks need, kept alive as long as the window.
struct MainViewData {
    WebViewOptions opts;
    bool first_load_done = false;
    bool failed = false;
    int reloads_after_crash = 0;
};

class GtkMainWindow final : public Window {
  public:
    explicit GtkMainWindow(const WindowOptions &opts);
    ~GtkMainWindow() override;

    void minimize() override;
    void toggle_maximize() override;
    void begin_drag() override;
    void hide() override;
    void show() override;
    void eval_script(const std::string &script) override;
    double set_zoom(double factor) override;

    GtkWindow *gtk_window() const { return GTK_WINDOW(window_); }
    WebKitWebView *view() const { return view_; }
    WebKitWebContext *context() const { return context_; }
    // Takes the view into the window: it fills the client area; edges resize the window.
    void set_view(WebKitWebView *view, WebKitWebContext *context,
                  std::unique_ptr<MainViewData> data);

    // The last button press on the view, for a native drag started later by the page.
    struct Press {
        bool valid = false;
        guint button = 0;
        gint x_root = 0, y_root = 0;
        guint32 time = 0;
    };
    Press last_press;
    GdkWindowEdge hover_edge = GDK_WINDOW_EDGE_NORTH_WEST;
    bool hovering_edge = false;
    std::function<void()> on_close_request;

  private:
    GtkWidget *window_ = nullptr;
    WebKitWebView *view_ = nullptr;
    WebKitWebContext *context_ = nullptr;
    std::unique_ptr<MainViewData> data_;
};

} // namespace platform::gui
