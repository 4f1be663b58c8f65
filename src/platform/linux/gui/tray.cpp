// The tray icon on AppIndicator (a StatusNotifierItem on the session bus) with its menu, and
// whether a tray host is there to show it.
#include <libayatana-appindicator/app-indicator.h>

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

class AppIndicatorTray final : public TrayIcon {
  public:
    explicit AppIndicatorTray(const TrayOptions &opts) : opts_(opts) {}
    ~AppIndicatorTray() override {
        if (indicator_) {
            app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(indicator_);
        }
        if (menu_)
            gtk_widget_destroy(menu_);
    }

    bool build() {
        const std::string folder = write_icon_folder();
        if (folder.empty())
            return false;
        indicator_ = app_indicator_new_with_path(
            opts_.id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
        if (!indicator_)
            return false;
        app_indicator_set_title(indicator_, opts_.tooltip.c_str());

        menu_ = gtk_menu_new();
        g_object_ref_sink(menu_);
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

  private:
    TrayOptions opts_;
    std::vector<ItemData> items_;
    AppIndicator *indicator_ = nullptr;
    GtkWidget *menu_ = nullptr;
};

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
