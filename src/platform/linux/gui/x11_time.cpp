// Only this file sees the X11 headers (their Window and Status names clash with ours).
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace platform::gui {

guint32 server_time(GdkWindow *window) {
    if (window && GDK_IS_X11_WINDOW(window))
        return gdk_x11_get_server_time(window);
    return GDK_CURRENT_TIME;
}

} // namespace platform::gui
