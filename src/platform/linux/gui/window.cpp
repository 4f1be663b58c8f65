// The frameless main window: size limits, icon, dark background, edge resizing, native drag.
#include <cmath>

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

GtkMainWindow::GtkMainWindow(const WindowOptions &opts) : on_close_request(opts.on_close_request) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Holds a reference of our own, so window_ stays a valid object through gtk_widget_destroy
    // until the destructor's unref.
    g_object_ref_sink(window_);
    GtkWindow *win = GTK_WINDOW(window_);
    gtk_window_set_title(win, opts.title.c_str());
    gtk_window_set_decorated(win, FALSE);
    gtk_window_set_resizable(win, TRUE);
    gtk_window_set_default_size(win, opts.width, opts.height);
    GdkGeometry geometry{};
    geometry.min_width = opts.min_width;
    geometry.min_height = opts.min_height;
    // Only the minimum size is flagged, so the zeroed remaining fields are ignored.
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
    // The widgets go first, the view with them. The data_ member is freed only after this body, so
    // the pointer held by the view's handlers stays valid during the teardown.
    if (window_) {
        gtk_widget_destroy(window_);
        g_object_unref(window_);
    }
    if (context_)
        g_object_unref(context_);
}

// Takes over the caller's context reference, which the destructor releases; the floating view is
// owned by the container. Call it once: a GTK window holds a single child.
void GtkMainWindow::set_view(WebKitWebView *view, WebKitWebContext *context,
                             std::unique_ptr<MainViewData> data) {
    view_ = view;
    context_ = context;
    data_ = std::move(data);
    // These handlers run before the view's own, which lets on_view_press keep a resizing press
    // from the page.
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_press), this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_view_motion), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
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
