// The Microsoft sign-in window: its own top-level window and a second view on the main view's
// context. Navigations are decided before they load: the caller sees each address first, and
// nothing but http and https is ever loaded.
#include <string_view>

#include "platform/linux/gui/gui_internal.h"

namespace platform::gui {

namespace {

bool is_web_address(std::string_view uri) {
    return uri.substr(0, 7) == "http://" || uri.substr(0, 8) == "https://";
}

class GtkSignInWindow final : public SignInWindow {
  public:
    GtkSignInWindow(GtkMainWindow &main, const SignInWindowOptions &opts)
        : main_(main), opts_(opts) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (!window_)
            return;
        g_object_ref_sink(window_);
        GtkWindow *win = GTK_WINDOW(window_);
        gtk_window_set_title(win, opts_.title.c_str());
        gtk_window_set_resizable(win, FALSE);
        gtk_window_set_default_size(win, opts_.width, opts_.height);
        if (GdkPixbuf *icon = gtk_window_get_icon(main_.gtk_window()))
            gtk_window_set_icon(win, icon);
        g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    }

    ~GtkSignInWindow() override {
        if (view_) {
            g_signal_handlers_disconnect_by_data(view_, this);
            webkit_web_view_stop_loading(view_);
        }
        if (window_) {
            g_signal_handlers_disconnect_by_data(window_, this);
            gtk_widget_destroy(window_);
            g_object_unref(window_);
        }
    }

    bool made() const { return window_ != nullptr; }

    util::Status attach() {
        WebKitWebContext *context = main_.context();
        if (!context)
            return util::err("у главного окна нет контекста WebKit");
        // Its own content: no bridge script, no message handler.
        WebKitUserContentManager *content = webkit_user_content_manager_new();
        GtkWidget *widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                    "user-content-manager", content, nullptr));
        g_object_unref(content);
        if (!widget)
            return util::err("не удалось создать WebKitWebView");
        view_ = WEBKIT_WEB_VIEW(widget);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        gtk_widget_set_size_request(widget, opts_.width, opts_.height);
        gtk_container_add(GTK_CONTAINER(window_), widget);
        gtk_widget_show_all(window_);
        gtk_window_present(GTK_WINDOW(window_));
        webkit_web_view_load_uri(view_, opts_.first_uri.c_str());
        return {};
    }

  private:
    static gboolean on_delete(GtkWidget *, GdkEvent *, gpointer user_data) {
        // The handler may destroy this object: call a copy.
        auto request = static_cast<GtkSignInWindow *>(user_data)->opts_.on_close_request;
        if (request)
            request();
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView *view, WebKitPolicyDecision *decision,
                                     WebKitPolicyDecisionType type, gpointer user_data) {
        auto *self = static_cast<GtkSignInWindow *>(user_data);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char *raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string uri = raw ? raw : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // No second window: a link meant for one opens here, and is decided again as such.
            webkit_policy_decision_ignore(decision);
            if (is_web_address(uri))
                webkit_web_view_load_uri(view, uri.c_str());
            return TRUE;
        }
        auto decide = self->opts_.on_navigation;
        if ((!decide || decide(uri)) && is_web_address(uri))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    GtkMainWindow &main_;
    SignInWindowOptions opts_;
    GtkWidget *window_ = nullptr;
    WebKitWebView *view_ = nullptr;
};

} // namespace

std::unique_ptr<SignInWindow> create_sign_in_window(Window &main, const SignInWindowOptions &opts) {
    // Only a main window of this toolkit has a web context to share.
    auto *gtk_main = dynamic_cast<GtkMainWindow *>(&main);
    if (!gtk_main)
        return nullptr;
    auto window = std::make_unique<GtkSignInWindow>(*gtk_main, opts);
    if (!window->made())
        return nullptr;
    return window;
}

util::Status attach_sign_in_view(SignInWindow &window) {
    return static_cast<GtkSignInWindow &>(window).attach();
}

} // namespace platform::gui
