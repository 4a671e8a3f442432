// The guard module, loaded into each web process of the program's web context: it tells a
// page's own loads from its frames' and refuses the requests the view asked it to refuse.
// It holds no rules of its own; the view judges every address.

#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "web_guard_protocol.hpp"

namespace quorvanta::platform::gtk::web_guard {
namespace {

struct Expected {
    std::string url;
    bool refuse_page = false;
    bool refuse_frame = false;
};

struct PageGuard {
    std::deque<Expected> expected;
};

PageGuard* guard_of(WebKitWebPage* page) {
    return static_cast<PageGuard*>(g_object_get_data(G_OBJECT(page), "quorvanta-guard"));
}

std::string_view text(const char* value) {
    return value != nullptr ? std::string_view(value) : std::string_view();
}

void send_to_view(WebKitWebPage* page, const char* name, GVariant* parameters) {
    // Floating references: the message takes the parameters, the call takes the message.
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr,
                                         nullptr, nullptr);
}

// The destination WebKit names in a request to a secure address (none for others):
// "document" for the page's own load, "iframe", "frame", "object" or "embed" for a frame's,
// another for a resource of the page.
std::optional<std::string> destination_of(WebKitURIRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* destination =
        headers != nullptr ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    if (destination == nullptr) {
        return std::nullopt;
    }
    return std::string(destination);
}

bool is_navigation(std::string_view destination) {
    return destination == "document" || destination == "iframe" || destination == "frame" ||
           destination == "object" || destination == "embed";
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer) {
    PageGuard* guard = guard_of(page);
    if (guard == nullptr || guard->expected.empty()) {
        return FALSE;
    }
    const std::optional<std::string> destination = destination_of(request);
    if (destination && !is_navigation(*destination)) {
        return FALSE;  // a resource of the page, which the view never judged
    }
    const std::string url(text(webkit_uri_request_get_uri(request)));
    auto found = guard->expected.begin();
    while (found != guard->expected.end() && found->url != url) {
        ++found;
    }
    if (found == guard->expected.end()) {
        return FALSE;
    }
    const Expected expected = *found;
    guard->expected.erase(found);

    // The destination tells a frame's load from the page's: the page's address can name a
    // load it does not make (the history API sets it, a refused load leaves it). Without a
    // destination (an address that is not secure, which no frame of a secure page loads)
    // the page's address decides: the page names the address it loads before it asks for
    // it, and a redirect's request comes before the page names its target.
    bool page_load = false;
    if (destination) {
        page_load = *destination == "document";
    } else {
        const std::string_view loading =
            redirected_response != nullptr ? text(webkit_uri_response_get_uri(redirected_response))
                                           : std::string_view(url);
        page_load = !loading.empty() && text(webkit_web_page_get_uri(page)) == loading;
    }
    const bool refuse = page_load ? expected.refuse_page : expected.refuse_frame;
    if (refuse) {
        // Cancelling the request instead would leave the page on an empty document.
        webkit_uri_request_set_uri(request, k_refused_address);
    }
    if (page_load) {
        send_to_view(page, k_page_load, g_variant_new("(sb)", url.c_str(), refuse));
    }
    return FALSE;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), k_expect) != 0) {
        return FALSE;
    }
    GVariant* parameters = webkit_user_message_get_parameters(message);
    PageGuard* guard = guard_of(page);
    if (guard == nullptr || parameters == nullptr ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sbb)"))) {
        return TRUE;
    }
    const char* url = nullptr;
    gboolean refuse_page = FALSE;
    gboolean refuse_frame = FALSE;
    g_variant_get(parameters, "(&sbb)", &url, &refuse_page, &refuse_frame);
    guard->expected.push_back({url, refuse_page != FALSE, refuse_frame != FALSE});
    while (guard->expected.size() > k_max_expected) {
        guard->expected.pop_front();
    }
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_object_set_data_full(G_OBJECT(page), "quorvanta-guard", new PageGuard,
                           [](gpointer data) { delete static_cast<PageGuard*>(data); });
    g_signal_connect(page, "send-request", G_CALLBACK(&on_send_request), nullptr);
    g_signal_connect(page, "user-message-received", G_CALLBACK(&on_user_message), nullptr);
    send_to_view(page, k_ready, nullptr);
}

}  // namespace
}  // namespace quorvanta::platform::gtk::web_guard

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created",
                     G_CALLBACK(&quorvanta::platform::gtk::web_guard::on_page_created), nullptr);
}
