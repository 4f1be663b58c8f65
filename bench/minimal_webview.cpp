// The reference for the start-up benchmark: the least a WebKitGTK program needs to show the same
// page. A plain window and view, the same `zelto` scheme answered from the same embedded files,
// the same bridge script and a message handler that prints the page's first request.
#include <cstdio>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "api/bridge.h"
#include "main/asset_server.h"

namespace {

void on_scheme(WebKitURISchemeRequest *request, gpointer) {
    main::UiResponse r = main::serve_ui_request(webkit_uri_scheme_request_get_uri(request));
    GBytes *bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse *response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(
        response, r.content_type.substr(0, r.content_type.find(';')).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_message(WebKitUserContentManager *, WebKitJavascriptResult *result, gpointer) {
    char *text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::fprintf(stderr, "ipc> %s\n", text);
    std::fflush(stderr);
    g_free(text);
}

} // namespace

// Reached through src/main/entry.cpp's main, as in the launcher: a file that uses namespace main
// cannot define the global main itself.
int zelto_launcher_main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext *context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "zelto", on_scheme, nullptr, nullptr);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "zelto");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zelto");

    WebKitUserContentManager *content = webkit_user_content_manager_new();
    WebKitUserScript *script =
        webkit_user_script_new(api::bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "ipc");

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 700);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "zelto://app/index.html");
    gtk_main();
    return 0;
}
