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

// The character preview's view on the main view's context with composited settings of its own,
// served by the custom scheme like the main view but with no bridge and no message handler; it
// only ever navigates its main frame to exactly `uri`. Not yet loading; a floating reference.
WebKitWebView *make_preview_view(WebKitWebView *main_view, const std::string &uri);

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
    void show_preview(const PageRect &stage, const PageRect &visible) override;
    void hide_preview() override;

    GtkWindow *gtk_window() const { return GTK_WINDOW(window_); }
    WebKitWebView *view() const { return view_; }
    WebKitWebContext *context() const { return context_; }
    // Takes the view into the window: it fills the client area (under the preview, which lies
    // over it); edges resize the window.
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
    std::function<void(const std::string &)> on_preview_layout;

  private:
    void place_preview();
    // Tells on_preview_layout where the preview's view is now, when that changed.
    void report_preview();
    // Takes the preview out of the window: no more of its signals here, the keyboard focus back
    // on the main view. Nothing when none is shown.
    WebKitWebView *take_preview();
    static void on_main_load_changed(WebKitWebView *, WebKitLoadEvent event, gpointer self);
    static void on_main_terminated(WebKitWebView *, WebKitWebProcessTerminationReason,
                                   gpointer self);
    static void on_main_zoom(GObject *, GParamSpec *, gpointer self);
    static void on_preview_terminated(WebKitWebView *preview, WebKitWebProcessTerminationReason,
                                      gpointer self);
    static gboolean on_child_position(GtkOverlay *, GtkWidget *child, GdkRectangle *allocation,
                                      gpointer self);
    static void on_preview_allocated(GtkWidget *, GdkRectangle *, gpointer self);
    static void on_main_allocated(GtkWidget *, GdkRectangle *, gpointer self);

    GtkWidget *window_ = nullptr;
    GtkWidget *overlay_ = nullptr; // the window's child: the main view, the preview over it
    WebKitWebView *view_ = nullptr;
    // Owned by the overlay while shown, which places it exactly on the part to be drawn.
    WebKitWebView *preview_ = nullptr;
    PageRect preview_stage_, preview_visible_;
    PreviewLayout preview_at_;    // as last applied
    bool preview_placed_ = false; // preview_at_ holds something for this view
    std::string preview_reported_;
    guint relayout_source_ = 0; // a pending layout after the main view's new size
    WebKitWebContext *context_ = nullptr;
    std::unique_ptr<MainViewData> data_;
};

} // namespace platform::gui
