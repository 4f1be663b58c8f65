// The frameless main window: size limits, icon, dark background, edge resizing, native drag,
// and the character preview's view laid over the main view.
#include <algorithm>
#include <cmath>
#include <utility>

#include <malloc.h>

#include "platform/linux/gui/gui_internal.h"

namespace platform::gui {

namespace {

// Builds the frameless main window and makes the outer pixels of its web view act as resize
// borders. The constructor creates and shows the GTK window; set_view later adds the view and
// connects the press and motion handlers, which both use edge_at to find the edge under the
// pointer. Each single press is also kept in last_press, from which begin_drag can start a native
// move when asked later. Script and zoom calls have no effect until a view is set. A close request
// is only passed to on_close_request and does not destroy the window.
constexpr int kResizeBorder = 6; // px at each edge of the view that resize the window

// The program's own icon, drawn so no image file has to ship beside it.
GdkPixbuf *make_icon() {
    constexpr int n = 64;
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, n, n);
    cairo_t *cr = cairo_create(surface);
    const double r = 12;
    // Four quarter circles, clockwise from the top right; cairo joins them with straight sides. Y
    // points down, so -M_PI / 2 is up: the first arc, centred at (52, 12), runs from (52, 0) to
    // (64, 12).
    cairo_new_sub_path(cr);
    cairo_arc(cr, n - r, r, r, -M_PI / 2, 0);
    cairo_arc(cr, n - r, n - r, r, 0, M_PI / 2);
    cairo_arc(cr, r, n - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 18 / 255.0, 17 / 255.0, 16 / 255.0);
    // Keeps the path, so the stroke below follows the same outline. The outline lies on the image
    // border, so only the inner half of the 3-pixel line is visible.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.91, 0.47, 0.16);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    // The letter Z.
    cairo_move_to(cr, 17, 17);
    // Top bar, diagonal and bottom bar form one path, so the corners get round joins rather than
    // separate line ends.
    cairo_line_to(cr, 47, 17);
    cairo_line_to(cr, 17, 47);
    cairo_line_to(cr, 47, 47);
    // The border's colour is still the current source; only the line width changes.
    cairo_set_line_width(cr, 7);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_destroy(cr);
    GdkPixbuf *pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, n, n);
    cairo_surface_destroy(surface);
    return pixbuf;
}

void set_dark_background(GtkWidget *window) {
    GtkCssProvider *css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: rgb(18,17,16); }", -1,
                                    nullptr);
    // Added to this widget's own style context, so the rule does not reach other windows.
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

// Returning TRUE stops GTK's default handling, which would destroy the widget while GtkMainWindow
// still uses it. Without a callback the close request is simply dropped.
gboolean on_delete(GtkWidget *, GdkEvent *, gpointer self) {
    auto *w = static_cast<GtkMainWindow *>(self);
    if (w->on_close_request)
        w->on_close_request();
    return TRUE; // the loop decides: hide or end
}

// Which edge of the view a point lies on, if any.
bool edge_at(GtkWidget *view, double x, double y, GdkWindowEdge &edge) {
    const int w = gtk_widget_get_allocated_width(view);
    const int h = gtk_widget_get_allocated_height(view);
    // In a view 1000 pixels wide, x from 0 to 5 is the left edge and x from 994 to 999 the right
    // one.
    const bool left = x < kResizeBorder, right = x >= w - kResizeBorder;
    const bool top = y < kResizeBorder, bottom = y >= h - kResizeBorder;
    // Corners come first: a corner point also satisfies the single-edge tests, which would
    // otherwise hide the diagonal resize.
    if (top && left)
        edge = GDK_WINDOW_EDGE_NORTH_WEST;
    else if (top && right)
        edge = GDK_WINDOW_EDGE_NORTH_EAST;
    else if (bottom && left)
        edge = GDK_WINDOW_EDGE_SOUTH_WEST;
    else if (bottom && right)
        edge = GDK_WINDOW_EDGE_SOUTH_EAST;
    else if (top)
        edge = GDK_WINDOW_EDGE_NORTH;
    else if (bottom)
        edge = GDK_WINDOW_EDGE_SOUTH;
    else if (left)
        edge = GDK_WINDOW_EDGE_WEST;
    else if (right)
        edge = GDK_WINDOW_EDGE_EAST;
    else
        return false;
    // The output edge is written only on this path; after false the caller must not read it.
    return true;
}

const char *cursor_name(GdkWindowEdge edge) {
    switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
        return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
        return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
        return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
        return "se-resize";
    case GDK_WINDOW_EDGE_NORTH:
        return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH:
        return "s-resize";
    case GDK_WINDOW_EDGE_WEST:
        return "w-resize";
    default:
        return "e-resize";
    }
}

// Widget positions and sizes are 16-bit in the toolkit.
int widget_px(double v) {
    return static_cast<int>(std::clamp(std::lround(v), -32767L, 32767L));
}

PxRect intersect(const PxRect &a, const PxRect &b) {
    const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width);
    const int bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top)
        return {left, top, 0, 0};
    return {left, top, right - left, bottom - top};
}

std::string text_of(const PxRect &r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

// WebKit frees what this process kept for a view once that view's web process has ended, about
// a second after the view goes; glibc keeps the freed pages unless asked.
gboolean give_back_freed_memory(gpointer) {
    malloc_trim(0);
    return G_SOURCE_REMOVE;
}

// Destroys a preview whose web process ended, from a later turn of the loop: not inside WebKit's
// own signal. Holds a reference of its own, so a window gone meanwhile does no harm.
gboolean destroy_later(gpointer widget) {
    gtk_widget_destroy(GTK_WIDGET(widget));
    g_object_unref(widget);
    return G_SOURCE_REMOVE;
}

bool resizable_now(GtkMainWindow *w) {
    return !gtk_window_is_maximized(w->gtk_window());
}

gboolean on_view_press(GtkWidget *view, GdkEventButton *ev, gpointer self) {
    auto *w = static_cast<GtkMainWindow *>(self);
    // GTK sends extra double- and triple-click events besides the plain presses; those must not
    // replace the record.
    if (ev->type != GDK_BUTTON_PRESS)
        return FALSE;
    // Recorded for every button, even when the press starts a resize. Nothing here clears it on
    // release, which is why begin_drag checks the button state itself.
    w->last_press = {.valid = true,
                     .button = ev->button,
                     .x_root = static_cast<gint>(ev->x_root),
                     .y_root = static_cast<gint>(ev->y_root),
                     .time = ev->time};
    GdkWindowEdge edge;
    if (ev->button == GDK_BUTTON_PRIMARY && resizable_now(w) && edge_at(view, ev->x, ev->y, edge)) {
        gtk_window_begin_resize_drag(w->gtk_window(), edge, ev->button,
                                     static_cast<gint>(ev->x_root), static_cast<gint>(ev->y_root),
                                     ev->time);
        return TRUE; // the page does not see a press that resizes
    }
    return FALSE;
}

gboolean on_view_motion(GtkWidget *view, GdkEventMotion *ev, gpointer self) {
    auto *w = static_cast<GtkMainWindow *>(self);
    GdkWindowEdge edge;
    const bool on_edge = resizable_now(w) && edge_at(view, ev->x, ev->y, edge);
    // Nothing to do while the pointer stays inside or on the same edge. Moving from the top edge
    // into its right corner does pass, because the cursor must change. The edge is compared only
    // when edge_at has set it.
    if (on_edge == w->hovering_edge && (!on_edge || edge == w->hover_edge))
        return FALSE;
    w->hovering_edge = on_edge;
    GdkWindow *gw = gtk_widget_get_window(view);
    if (on_edge) {
        w->hover_edge = edge;
        GdkCursor *c = gdk_cursor_new_from_name(gtk_widget_get_display(view), cursor_name(edge));
        gdk_window_set_cursor(gw, c);
        if (c)
            g_object_unref(c);
    } else {
        // Null removes the resize cursor that was set at the edge.
        gdk_window_set_cursor(gw, nullptr);
    }
    // Motion still goes on to the page, at the edges too.
    return FALSE;
}

} // namespace

GdkPixbuf *program_icon() {
    return make_icon();
}

PreviewLayout preview_layout(const PageRect &stage, const PageRect &visible, double zoom,
                             int main_width, int main_height) {
    if (!(zoom > 0) || !std::isfinite(zoom))
        zoom = 1;
    const int mw = std::max(1, main_width), mh = std::max(1, main_height);
    const auto px = [zoom](double v) { return widget_px(v * zoom); };
    // The page's stage is never larger than the main view, nor further off it than its size.
    PxRect view{std::clamp(px(stage.x), -mw, mw), std::clamp(px(stage.y), -mh, mh),
                std::clamp(px(stage.width), 1, mw), std::clamp(px(stage.height), 1, mh)};
    const PxRect seen{px(visible.x), px(visible.y), px(visible.x + visible.width) - px(visible.x),
                      px(visible.y + visible.height) - px(visible.y)};
    PxRect shown = intersect(intersect(view, seen), PxRect{0, 0, mw, mh});
    if (seen.empty() || shown.empty())
        shown = {};
    return {view, shown};
}

GtkMainWindow::GtkMainWindow(const WindowOptions &opts)
    : on_close_request(opts.on_close_request), on_preview_layout(opts.on_preview_layout) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    GtkWindow *win = GTK_WINDOW(window_);
    gtk_window_set_title(win, opts.title.c_str());
    gtk_window_set_decorated(win, FALSE);
    gtk_window_set_resizable(win, TRUE);
    gtk_window_set_default_size(win, opts.width, opts.height);
    GdkGeometry geometry{};
    geometry.min_width = opts.min_width;
    geometry.min_height = opts.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    if (GdkPixbuf *icon = make_icon()) {
        gtk_window_set_icon(win, icon);
        g_object_unref(icon);
    }
    set_dark_background(window_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    gtk_widget_show(window_);
}

GtkMainWindow::~GtkMainWindow() {
    if (relayout_source_)
        g_source_remove(relayout_source_);
    hide_preview();
    if (view_)
        g_signal_handlers_disconnect_by_data(view_, this);
    if (window_) {
        gtk_widget_destroy(window_);
        g_object_unref(window_);
    }
    if (context_)
        g_object_unref(context_);
}

void GtkMainWindow::set_view(WebKitWebView *view, WebKitWebContext *context,
                             std::unique_ptr<MainViewData> data) {
    view_ = view;
    context_ = context;
    data_ = std::move(data);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_press), this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_view_motion), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_main_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_main_terminated), this);
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_main_zoom), this);
    g_signal_connect_after(view, "size-allocate", G_CALLBACK(on_main_allocated), this);
    overlay_ = gtk_overlay_new();
    g_signal_connect(overlay_, "get-child-position", G_CALLBACK(on_child_position), this);
    gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(window_), overlay_);
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_show(overlay_);
}

void GtkMainWindow::show_preview(const PageRect &stage, const PageRect &visible) {
    if (!view_ || !overlay_)
        return;
    preview_stage_ = stage;
    preview_visible_ = visible;
    if (!preview_) {
        const std::string uri = data_->opts.origin + "/preview.html";
        preview_ = make_preview_view(view_, uri);
        if (!preview_)
            return;
        preview_placed_ = false;
        g_signal_connect(preview_, "web-process-terminated", G_CALLBACK(on_preview_terminated),
                         this);
        g_signal_connect_after(preview_, "size-allocate", G_CALLBACK(on_preview_allocated), this);
        place_preview();
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), GTK_WIDGET(preview_));
        webkit_web_view_load_uri(preview_, uri.c_str());
        return;
    }
    place_preview();
}

// The page gives CSS px; the toolkit places in its own px, which the zoom scales. The view lies
// only on the part of the stage the player sees (its document, told by the editor where the
// whole stage is, draws that part); with none, it is kept, undrawn. The web engine's composited
// drawing cannot be clipped by a parent widget: a view partly outside one drew the wrong part.
void GtkMainWindow::place_preview() {
    const double zoom = webkit_web_view_get_zoom_level(view_);
    webkit_web_view_set_zoom_level(preview_, zoom);
    const PreviewLayout at = preview_layout(preview_stage_, preview_visible_, zoom,
                                            gtk_widget_get_allocated_width(GTK_WIDGET(view_)),
                                            gtk_widget_get_allocated_height(GTK_WIDGET(view_)));
    GtkWidget *w = GTK_WIDGET(preview_);
    if (at.view == preview_at_.view && at.shown == preview_at_.shown && preview_placed_)
        return;
    preview_at_ = at;
    preview_placed_ = true;
    if (at.shown.empty()) {
        if (gtk_widget_is_focus(w))
            gtk_widget_grab_focus(GTK_WIDGET(view_));
        gtk_widget_hide(w);
    } else {
        gtk_widget_show(w);
        gtk_widget_queue_resize(w);
    }
    report_preview();
}

// "view": where the window laid the whole stage; "shown": the view's own allocation, read back.
void GtkMainWindow::report_preview() {
    std::string now = "gone";
    if (preview_ && !gtk_widget_get_visible(GTK_WIDGET(preview_))) {
        now = "hidden";
    } else if (preview_ && gtk_widget_get_mapped(GTK_WIDGET(preview_))) {
        int x = 0, y = 0;
        GtkWidget *w = GTK_WIDGET(preview_);
        if (!gtk_widget_translate_coordinates(w, window_, 0, 0, &x, &y))
            return;
        now =
            "view " + text_of(preview_at_.view) + " shown " +
            text_of({x, y, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w)});
    } else {
        return; // not yet laid out
    }
    if (now == preview_reported_)
        return;
    preview_reported_ = now;
    if (on_preview_layout)
        on_preview_layout(now);
}

gboolean GtkMainWindow::on_child_position(GtkOverlay *, GtkWidget *child, GdkRectangle *allocation,
                                          gpointer self) {
    auto *w = static_cast<GtkMainWindow *>(self);
    if (!w->preview_ || child != GTK_WIDGET(w->preview_))
        return FALSE;
    // Exactly the part to draw: an overlay child's own size would let it grow past it.
    *allocation = {w->preview_at_.shown.x, w->preview_at_.shown.y,
                   std::max(1, w->preview_at_.shown.width),
                   std::max(1, w->preview_at_.shown.height)};
    return TRUE;
}

void GtkMainWindow::on_preview_allocated(GtkWidget *, GdkRectangle *, gpointer self) {
    static_cast<GtkMainWindow *>(self)->report_preview();
}

// The main view's size bounds the preview's: laid out again after this allocation, not inside it.
void GtkMainWindow::on_main_allocated(GtkWidget *, GdkRectangle *, gpointer self) {
    auto *w = static_cast<GtkMainWindow *>(self);
    if (w->preview_ && !w->relayout_source_)
        w->relayout_source_ = g_idle_add(
            [](gpointer self) -> gboolean {
                auto *w = static_cast<GtkMainWindow *>(self);
                w->relayout_source_ = 0;
                if (w->preview_)
                    w->place_preview();
                return G_SOURCE_REMOVE;
            },
            w);
}

WebKitWebView *GtkMainWindow::take_preview() {
    WebKitWebView *preview = std::exchange(preview_, nullptr);
    if (!preview)
        return nullptr;
    g_signal_handlers_disconnect_by_data(preview, this);
    if (gtk_widget_is_focus(GTK_WIDGET(preview)) && view_)
        gtk_widget_grab_focus(GTK_WIDGET(view_));
    return preview;
}

void GtkMainWindow::hide_preview() {
    WebKitWebView *preview = take_preview();
    if (!preview)
        return;
    gtk_widget_destroy(GTK_WIDGET(preview));
    report_preview();
    g_timeout_add_seconds(3, give_back_freed_memory, nullptr);
}

void GtkMainWindow::on_main_load_changed(WebKitWebView *, WebKitLoadEvent event, gpointer self) {
    // A new page has no preview.
    if (event == WEBKIT_LOAD_STARTED)
        static_cast<GtkMainWindow *>(self)->hide_preview();
}

void GtkMainWindow::on_main_terminated(WebKitWebView *, WebKitWebProcessTerminationReason,
                                       gpointer self) {
    static_cast<GtkMainWindow *>(self)->hide_preview();
}

void GtkMainWindow::on_main_zoom(GObject *, GParamSpec *, gpointer self) {
    auto *w = static_cast<GtkMainWindow *>(self);
    if (w->preview_)
        w->place_preview();
}

void GtkMainWindow::on_preview_terminated(WebKitWebView *preview, WebKitWebProcessTerminationReason,
                                          gpointer self) {
    auto *w = static_cast<GtkMainWindow *>(self);
    if (w->preview_ == preview && w->take_preview()) {
        g_idle_add(destroy_later, g_object_ref(preview));
        w->report_preview();
    }
}

void GtkMainWindow::minimize() {
    gtk_window_iconify(gtk_window());
}

void GtkMainWindow::toggle_maximize() {
    if (gtk_window_is_maximized(gtk_window()))
        gtk_window_unmaximize(gtk_window());
    else
        gtk_window_maximize(gtk_window());
}

void GtkMainWindow::begin_drag() {
    if (!last_press.valid || last_press.button != GDK_BUTTON_PRIMARY)
        return;
    // The page asks after the fact: move only while the button is still held.
    GdkDisplay *display = gtk_widget_get_display(window_);
    GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer)
        return;
    // Starts at zero, so the button counts as released unless the query reports it held.
    GdkModifierType mask{};
    gdk_window_get_device_position(gdk_get_default_root_window(), pointer, nullptr, nullptr, &mask);
    if (!(mask & GDK_BUTTON1_MASK))
        return;
    // Uses the position and time of the original press, not the current ones, so the window
    // manager ties the move to that press.
    gtk_window_begin_move_drag(gtk_window(), last_press.button, last_press.x_root,
                               last_press.y_root, last_press.time);
}

void GtkMainWindow::hide() {
    gtk_widget_hide(window_);
}

void GtkMainWindow::show() {
    // Handles both cases: a hidden window is mapped again, then a minimised one is restored.
    gtk_widget_show(window_);
    gtk_window_deiconify(gtk_window());
    // A request from another process carries no event time; the X server's current time lets
    // the window manager raise us instead of refusing it as focus stealing.
    gtk_window_present_with_time(gtk_window(), server_time(gtk_widget_get_window(window_)));
}

void GtkMainWindow::eval_script(const std::string &script) {
    // A script sent before the view is set is dropped, not queued.
    if (!view_)
        return;
    // The length is passed explicitly. With no completion callback, the script's result and its
    // errors are not reported.
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

double GtkMainWindow::set_zoom(double factor) {
    if (!view_)
        return 1.0;
    webkit_web_view_set_zoom_level(view_, factor);
    // Returns the level read back from the view, so the caller learns what is in effect; without a
    // view the answer is 1.0.
    return webkit_web_view_get_zoom_level(view_);
}

std::unique_ptr<Window> create_main_window(const WindowOptions &opts) {
    auto w = std::make_unique<GtkMainWindow>(opts);
    if (!w->gtk_window())
        return nullptr;
    return w;
}

} // namespace platform::gui
