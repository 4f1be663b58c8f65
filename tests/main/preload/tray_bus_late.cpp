// Preloaded into the program by a tray GUI test. It holds back the answer to AppIndicator's
// first session-bus lookup until AppIndicator has heard from the tray host and asked for the
// host's proxy: the order a loaded machine gives now and then, made certain here. Every other
// lookup, and every later one, goes through untouched.
#include <dlfcn.h>
#include <gio/gio.h>

#include <atomic>
#include <cstring>

namespace {

// The held answer; AppIndicator asks for it and gets it on the program's UI thread.
struct Held {
    GAsyncReadyCallback callback = nullptr;
    gpointer data = nullptr;
    GAsyncResult *result = nullptr; // once the bus answered
    bool released = false;          // once the host's proxy was asked for
};
Held *held = nullptr;
std::atomic<bool> held_once{false}; // other threads look up the bus too

template <typename F> F real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool from_app_indicator(gpointer fn) {
    Dl_info info;
    return dladdr(fn, &info) != 0 && info.dli_fname &&
           std::strstr(info.dli_fname, "appindicator") != nullptr;
}

gboolean deliver(gpointer) {
    held->callback(nullptr, held->result, held->data);
    g_object_unref(held->result);
    delete held;
    held = nullptr;
    return G_SOURCE_REMOVE;
}

void on_bus(GObject *, GAsyncResult *result, gpointer) {
    held->result = G_ASYNC_RESULT(g_object_ref(result));
    if (held->released)
        g_idle_add(deliver, nullptr);
}

} // namespace

extern "C" void g_bus_get(GBusType type, GCancellable *cancellable, GAsyncReadyCallback callback,
                          gpointer data) {
    using Fn = void (*)(GBusType, GCancellable *, GAsyncReadyCallback, gpointer);
    static const Fn next = real<Fn>("g_bus_get");
    if (!from_app_indicator(reinterpret_cast<gpointer>(callback)) || held_once.exchange(true)) {
        next(type, cancellable, callback, data);
        return;
    }
    held = new Held{.callback = callback, .data = data};
    next(type, cancellable, on_bus, nullptr);
}

extern "C" void g_dbus_proxy_new(GDBusConnection *connection, GDBusProxyFlags flags,
                                 GDBusInterfaceInfo *info, const gchar *name,
                                 const gchar *object_path, const gchar *interface_name,
                                 GCancellable *cancellable, GAsyncReadyCallback callback,
                                 gpointer data) {
    using Fn =
        void (*)(GDBusConnection *, GDBusProxyFlags, GDBusInterfaceInfo *, const gchar *,
                 const gchar *, const gchar *, GCancellable *, GAsyncReadyCallback, gpointer);
    static const Fn next = real<Fn>("g_dbus_proxy_new");
    next(connection, flags, info, name, object_path, interface_name, cancellable, callback, data);
    if (held && !held->released && g_strcmp0(name, "org.kde.StatusNotifierWatcher") == 0) {
        held->released = true;
        if (held->result)
            g_idle_add(deliver, nullptr);
    }
}
