// The tray icon on AppIndicator (a StatusNotifierItem on the session bus) with its menu, and
// whether a tray host is there to show it.
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>

#include "platform/linux/gui/gui_internal.h"

namespace platform::gui {

namespace {

constexpr const char *kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char *kIconName = "zelto-launcher";

struct ItemData {
    const TrayOptions *opts;
    std::string id;
};

void on_item_activate(GtkMenuItem *, gpointer data) {
    auto *item = static_cast<ItemData *>(data);
    if (item->opts->on_menu)
        item->opts->on_menu(item->id);
}

// AppIndicator takes icons by name from a folder: the drawn icon goes to the user's own cache
// (never the shared temporary folder), rewritten at every start.
std::string write_icon_folder() {
    gchar *dir = g_build_filename(g_get_user_cache_dir(), "zelto-launcher", "tray", nullptr);
    std::string folder(dir);
    g_free(dir);
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return {};
    GdkPixbuf *icon = program_icon();
    if (!icon)
        return {};
    const std::string file = folder + "/" + kIconName + ".png";
    GError *error = nullptr;
    const gboolean saved = gdk_pixbuf_save(icon, file.c_str(), "png", &error, nullptr);
    g_object_unref(icon);
    if (error)
        g_error_free(error);
    return saved ? folder : std::string();
}

// AppIndicator starts two lookups on the session bus at once: its connection and the tray
// host's name. When the host's answer comes first (a loaded machine gives either order), it asks
// for the host's proxy without a connection: GLib reports "g_dbus_proxy_new: assertion ...
// failed", and that indicator never registers, then or later, nor offers a way to try again.
// The report is the only sign of such a lost start, so the tray watches for it and builds a
// fresh indicator (again, should that one lose too).
class AppIndicatorTray;
std::atomic<AppIndicatorTray *> starting_tray{nullptr}; // built, not yet registered with a host
std::atomic<unsigned> starting_generation{0};           // which indicator of it

gboolean rebuild_lost_start(gpointer generation);

void on_gio_critical(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer) {
    if (starting_tray.load() && message && g_str_has_prefix(message, "g_dbus_proxy_new:"))
        g_idle_add(rebuild_lost_start, GUINT_TO_POINTER(starting_generation.load()));
    g_log_default_handler(domain, level, message, nullptr);
}

void watch_for_lost_starts() {
    static const bool installed = [] {
        g_log_set_handler("GLib-GIO", G_LOG_LEVEL_CRITICAL, on_gio_critical, nullptr);
        return true;
    }();
    (void)installed;
}

class AppIndicatorTray final : public TrayIcon {
  public:
    explicit AppIndicatorTray(const TrayOptions &opts) : opts_(opts) {}
    ~AppIndicatorTray() override {
        stop_starting();
        drop_indicator();
    }

    bool build() {
        folder_ = write_icon_folder();
        if (folder_.empty())
            return false;
        watch_for_lost_starts();
        return make_indicator();
    }

    // UI thread: the indicator of `generation` lost its start; a fresh one replaces it.
    void rebuild(unsigned generation) {
        if (generation != generation_)
            return;
        drop_indicator();
        if (!make_indicator())
            stop_starting();
    }

  private:
    bool make_indicator() {
        indicator_ =
            app_indicator_new_with_path(opts_.id.c_str(), kIconName,
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder_.c_str());
        if (!indicator_)
            return false;
        generation_ = starting_generation.fetch_add(1) + 1;
        starting_tray.store(this);
        g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                         G_CALLBACK(on_connection_changed), this);
        app_indicator_set_title(indicator_, opts_.tooltip.c_str());

        menu_ = gtk_menu_new();
        g_object_ref_sink(menu_);
        items_.clear();
        items_.reserve(opts_.items.size()); // the handlers keep pointers into it
        for (const TrayMenuItem &item : opts_.items) {
            GtkWidget *w = gtk_menu_item_new_with_label(item.label.c_str());
            items_.push_back(ItemData{.opts = &opts_, .id = item.id});
            g_signal_connect(w, "activate", G_CALLBACK(on_item_activate), &items_.back());
            gtk_widget_show(w);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
            if (item.id == opts_.secondary_item)
                app_indicator_set_secondary_activate_target(indicator_, w);
        }
        app_indicator_set_menu(indicator_, GTK_MENU(menu_));
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        return true;
    }

    void drop_indicator() {
        if (indicator_) {
            g_signal_handlers_disconnect_by_data(indicator_, this);
            app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
            // A lost start leaves a reference inside AppIndicator that is never given back:
            // disposing it explicitly stops its watch of the host and takes it off the bus.
            g_object_run_dispose(G_OBJECT(indicator_));
            g_object_unref(indicator_);
            indicator_ = nullptr;
        }
        if (menu_) {
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
            menu_ = nullptr;
        }
    }

    // Registered with a host: from here on the indicator follows the host by itself.
    static void on_connection_changed(AppIndicator *, gboolean connected, gpointer self) {
        if (connected)
            static_cast<AppIndicatorTray *>(self)->stop_starting();
    }

    void stop_starting() {
        AppIndicatorTray *expected = this;
        starting_tray.compare_exchange_strong(expected, nullptr);
    }

    TrayOptions opts_;
    std::string folder_;
    std::vector<ItemData> items_;
    AppIndicator *indicator_ = nullptr;
    GtkWidget *menu_ = nullptr;
    unsigned generation_ = 0;
};

gboolean rebuild_lost_start(gpointer generation) {
    if (AppIndicatorTray *tray = starting_tray.load())
        tray->rebuild(GPOINTER_TO_UINT(generation));
    return G_SOURCE_REMOVE;
}

} // namespace

std::unique_ptr<TrayIcon> create_tray_icon(const TrayOptions &opts) {
    auto tray = std::make_unique<AppIndicatorTray>(opts);
    if (!tray->build())
        return nullptr;
    return tray;
}

bool tray_host_running() {
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error)
            g_error_free(error);
        return false;
    }
    // A local bus answers at once; the limit only keeps a stuck bus from holding the UI.
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        if (error)
            g_error_free(error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

} // namespace platform::gui
