// The main web view (custom scheme, bridge, page messages, navigation rules) and the character
// preview's view laid over it.
#include <string_view>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/linux/gui/gui_internal.h"
#include "platform/shell.h"

namespace platform::gui {

namespace {

constexpr int kMaxReloadsAfterCrash = 3;

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Under the page's own origin: "zelto://app/..." (the origin followed by a path).
bool on_origin(const char *uri, const std::string &origin) {
    if (!uri)
        return false;
    const std::string_view u(uri);
    return starts_with(u, origin) && u.size() > origin.size() && u[origin.size()] == '/';
}

bool is_web_address(const char *uri) {
    if (!uri)
        return false;
    const std::string_view u(uri);
    return starts_with(u, "http://") || starts_with(u, "https://");
}

void on_scheme_request(WebKitURISchemeRequest *request, gpointer user_data) {
    auto *data = static_cast<MainViewData *>(user_data);
    // The scheme is for the main view and its preview alone; the sign-in view shares their
    // context but never reads it.
    WebKitWebView *from = webkit_uri_scheme_request_get_web_view(request);
    if (!from || g_object_get_data(G_OBJECT(from), "zelto-data") != data) {
        GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char *uri = webkit_uri_scheme_request_get_uri(request);
    SchemeResponse r = data->opts.serve(uri ? uri : "");
    GBytes *bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse *response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    // WebKit wants the bare type; the header keeps the full value with its charset.
    const std::string mime = r.content_type.substr(0, r.content_type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_script_message(WebKitUserContentManager *, WebKitJavascriptResult *result,
                       gpointer user_data) {
    auto *w = static_cast<GtkMainWindow *>(user_data);
    auto *data = static_cast<MainViewData *>(g_object_get_data(G_OBJECT(w->view()), "zelto-data"));
    // A document of another origin never reaches the back end, even if it found the handler.
    if (!data || !on_origin(webkit_web_view_get_uri(w->view()), data->opts.origin))
        return;
    JSCValue *value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value))
        return;
    char *text = jsc_value_to_string(value);
    if (text) {
        data->opts.on_message(text);
        g_free(text);
    }
}

gboolean on_main_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                               WebKitPolicyDecisionType type, gpointer user_data) {
    auto *data = static_cast<MainViewData *>(user_data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_origin(uri, data->opts.origin))
        return FALSE;
    // The main view never leaves its origin and opens no windows: a web address the user chose
    // goes to the system browser. Loads without a user gesture (frames, scripts) are dropped, so
    // a page cannot open browser tabs on its own.
    webkit_policy_decision_ignore(decision);
    if (is_web_address(uri) && webkit_navigation_action_is_user_gesture(action))
        (void)platform::open_uri_with_default_app(uri);
    return TRUE;
}

void on_load_changed(WebKitWebView *, WebKitLoadEvent event, gpointer user_data) {
    if (event == WEBKIT_LOAD_FINISHED)
        static_cast<MainViewData *>(user_data)->first_load_done = true;
}

void on_web_process_terminated(WebKitWebView *view, WebKitWebProcessTerminationReason reason,
                               gpointer user_data) {
    auto *data = static_cast<MainViewData *>(user_data);
    if (data->first_load_done || data->failed) {
        // Later the page is reloaded so the user keeps the launcher, but a page that keeps
        // killing its process is not restarted forever.
        if (data->first_load_done && data->reloads_after_crash++ < kMaxReloadsAfterCrash)
            webkit_web_view_reload(view);
        return;
    }
    data->failed = true;
    const char *why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "процесс WebKit аварийно завершился"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                          ? "процессу WebKit не хватило памяти"
                          : "процесс WebKit был завершён";
    if (data->opts.on_failure)
        data->opts.on_failure(why);
}

gboolean on_preview_decide_policy(WebKitWebView *view, WebKitPolicyDecision *decision,
                                  WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // A frame's document: the main frame's only, so no frame of another address loads.
        if (webkit_response_policy_decision_is_main_frame_main_resource(
                WEBKIT_RESPONSE_POLICY_DECISION(decision)))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const auto *allowed =
        static_cast<const char *>(g_object_get_data(G_OBJECT(view), "zelto-preview-uri"));
    const char *uri = nullptr;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    }
    // Its one document, and no window.
    if (uri && allowed && std::string_view(uri) == allowed)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean refuse_context_menu(WebKitWebView *, WebKitContextMenu *, GdkEvent *,
                             WebKitHitTestResult *, gpointer) {
    return TRUE;
}

WebKitWebContext *make_context(const fs::path &data_dir) {
    const fs::path cache = data_dir / "Cache";
    // A folder that cannot be made shows up when WebKit writes there; the window opens anyway.
    (void)create_private_dir(data_dir);
    (void)create_private_dir(cache);
    WebKitWebsiteDataManager *manager = WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr));
    WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

} // namespace

WebKitWebView *make_preview_view(WebKitWebView *main_view, const std::string &uri) {
    // Not related to the main view, so WebKit gives it a web process of its own, which ends with
    // it. Its own empty content: no bridge script, no message handler. Its own settings: WebGL
    // draws only in a composited view, which the main view is not.
    WebKitUserContentManager *content = webkit_user_content_manager_new();
    WebKitSettings *settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    GtkWidget *widget = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(main_view),
                     "settings", settings, "user-content-manager", content, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    if (!widget)
        return nullptr;
    WebKitWebView *view = WEBKIT_WEB_VIEW(widget);
    g_object_set_data(G_OBJECT(view), "zelto-data",
                      g_object_get_data(G_OBJECT(main_view), "zelto-data"));
    g_object_set_data_full(G_OBJECT(view), "zelto-preview-uri", g_strdup(uri.c_str()), g_free);
    // Clear until the page's first picture, which paints the dialog's colour around the stage's
    // rounded corners itself.
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_preview_decide_policy), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(refuse_context_menu), nullptr);
    return view;
}

util::Status attach_web_view(Window &window, const WebViewOptions &opts) {
    auto &w = static_cast<GtkMainWindow &>(window);
    auto data = std::make_unique<MainViewData>();
    data->opts = opts;
    MainViewData *d = data.get();

    WebKitWebContext *context = make_context(opts.data_dir);
    if (!context)
        return util::err("не удалось создать контекст WebKit");
    webkit_web_context_register_uri_scheme(context, opts.scheme.c_str(), on_scheme_request, d,
                                           nullptr);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, opts.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, opts.scheme.c_str());

    WebKitUserContentManager *content = webkit_user_content_manager_new();
    // The bridge exists only in the top frame of the page's own origin.
    const std::string allow = opts.origin + "/*";
    const char *allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript *bridge =
        webkit_user_script_new(opts.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    const std::string signal = "script-message-received::" + opts.message_handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &w);
    if (!webkit_user_content_manager_register_script_message_handler(
            content, opts.message_handler.c_str())) {
        g_object_unref(content);
        g_object_unref(context);
        return util::err("не удалось подключить обработчик сообщений страницы");
    }

    GtkWidget *widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                "user-content-manager", content, nullptr));
    g_object_unref(content);
    if (!widget) {
        g_object_unref(context);
        return util::err("не удалось создать WebKitWebView");
    }
    WebKitWebView *view = WEBKIT_WEB_VIEW(widget);
    // The page is drawn without the GPU compositor: with it the web process keeps ~100 MiB more
    // for the program's life and adds more with each new dialog's layers, for nothing the page
    // needs (its 3D preview has a composited view of its own).
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_object_set_data(G_OBJECT(view), "zelto-data", d);
    const GdkRGBA background{18 / 255.0, 17 / 255.0, 16 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_main_decide_policy), d);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), d);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), d);
    w.set_view(view, context, std::move(data));
    webkit_web_view_load_uri(view, opts.first_uri.c_str());
    return {};
}

} // namespace platform::gui
