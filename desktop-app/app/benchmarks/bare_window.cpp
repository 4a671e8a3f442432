#include "bare_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include <quorvanta/platform/gtk/first_paint_gtk.hpp>
#include <quorvanta/ui/assets.hpp>

namespace quorvanta::app::bench {
namespace {

// The page's host channel, reduced to what the start page asks of it at idle.
constexpr const char* k_stub_host =
    "window.quorvantaIpc = {"
    "  invoke: (command) => Promise.resolve({screen: 'sign_in'}),"
    "  listen: () => Promise.resolve(() => {})"
    "};";

void answer(WebKitURISchemeRequest* request, gpointer data) {
    const auto* assets = static_cast<const ui::AssetTable*>(data);
    const std::string path = webkit_uri_scheme_request_get_path(request);
    const ui::Asset* asset = assets->resolve(path);
    // A missing asset is folded into the same error result as a failed decompression, so both end
    // the request through one error path.
    auto body =
        asset != nullptr
            ? ui::decompress(*asset)
            : base::Result<std::string, std::string>(base::Unexpected(std::string("no such file")));
    if (!body) {
        GError* error =
            g_error_new_literal(g_quark_from_static_string("bench"), 1, body.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // `asset` is non-null here, because a null asset always produces an error body and returns
    // above.
    const std::string content_type(ui::content_type_for(asset->key));
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body->size()),
                                     content_type.c_str());
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

int run_bare_window() {
    gtk_init(nullptr, nullptr);
    // Static, so the table outlives this call and the pointer given to the scheme handler stays
    // valid for every request.
    static const ui::AssetTable assets = ui::built_in_assets();
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bench", answer,
                                           const_cast<ui::AssetTable*>(&assets), nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected at document start so that window.quorvantaIpc exists before any of the page's
    // scripts run.
    WebKitUserScript* stub =
        webkit_user_script_new(k_stub_host, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, stub);
    webkit_user_script_unref(stub);
    // Prints "first-paint-ms N" as the program's test builds do.
    platform::gtk::report_first_paint(content, "bench", "bench-host");
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Quorvanta");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
    gtk_widget_show_all(window);
    // Blocks until the window's destroy signal calls gtk_main_quit.
    gtk_main();
    return 0;
}

}  // namespace quorvanta::app::bench
