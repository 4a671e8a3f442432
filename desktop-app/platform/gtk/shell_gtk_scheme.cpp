// The program's own pages, served from memory under the custom scheme.

#include <cstdio>
#include <exception>

#include <quorvanta/platform/page_origin.hpp>

#include "callback_guard.hpp"
#include "shell_gtk_private.hpp"

namespace quorvanta::platform::gtk {

// Registers the scheme on the web context, with this shell as the data every request callback
// receives, then marks it secure and CORS-enabled in the context's security manager.
void GtkShell::register_page_scheme() {
    const std::string scheme(k_page_scheme);
    webkit_web_context_register_uri_scheme(m_web_context.get(), scheme.c_str(),
                                           &GtkShell::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// Every request is finished with some response: a 404 plain-text "Not found" unless a path is
// parsed and the context has a page source, and a 500 "Server error" when that source throws.
void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    guarded_void("page request", [&] {
        PageResponse response;
        response.status = 404;
        response.content_type = "text/plain; charset=utf-8";
        response.body = "Not found";

        const char* uri = webkit_uri_scheme_request_get_uri(request);
        // A null URI from WebKit is passed on as an empty string, so page_request_path always gets
        // a valid string.
        const std::optional<std::string> path = page_request_path(uri != nullptr ? uri : "");
        const PageSource& pages = shell->m_core->context().pages;
        if (path && pages) {
            try {
                response = pages(*path);
            } catch (const std::exception& failure) {
                // The exception's message goes only to stderr; the page receives the generic 500
                // body.
                std::fprintf(stderr, "quorvanta: page source failed: %s\n", failure.what());
                response = PageResponse{500, "text/plain; charset=utf-8", {}, "Server error"};
            }
        }

        // The body is copied into GBytes and served through a memory stream whose declared length
        // is the body size, for example 9 bytes for "Not found".
        GBytesPtr bytes(g_bytes_new(response.body.data(), response.body.size()));
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
        GObjectPtr<WebKitURISchemeResponse> answer(webkit_uri_scheme_response_new(
            stream.get(), static_cast<gint64>(response.body.size())));
        webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                              nullptr);
        // With an empty content type, no type is set on the response at all.
        if (!response.content_type.empty()) {
            webkit_uri_scheme_response_set_content_type(answer.get(),
                                                        response.content_type.c_str());
        }
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // Headers are appended rather than set, so two entries with the same name both reach the
        // response.
        for (const auto& [name, value] : response.headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes it
        webkit_uri_scheme_request_finish_with_response(request, answer.get());
    });
}

}  // namespace quorvanta::platform::gtk
