// The web view's boundary on WebKitGTK: navigation and new-window decisions, and the
// origin a page-to-host call is admitted by.

#include "web_boundary_gtk.hpp"

#include <utility>

#include <quorvanta/platform/page_origin.hpp>

#include "callback_guard.hpp"
#include "glib_ptr.hpp"

namespace quorvanta::platform::gtk {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* policy = static_cast<ViewPolicy*>(data);
    return guarded("navigation", FALSE, [&]() -> gboolean {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string url = uri != nullptr ? uri : "";
        bool allowed = true;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            const NavigationHandler handler = policy->on_navigation;
            allowed = !handler || handler(url);
        } else {
            const NewWindowHandler handler = policy->on_new_window;
            allowed = !handler || handler(url);
            policy->new_window_decided.reset();
            if (allowed) {
                policy->new_window_decided = url;
            }
        }
        if (!allowed) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    });
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* policy = static_cast<ViewPolicy*>(data);
    return guarded("new window", static_cast<GtkWidget*>(nullptr), [&]() -> GtkWidget* {
        // Script-opened windows arrive here without a new-window decision first; a window
        // whose decision was let through was already put to the handler.
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string url = uri != nullptr ? uri : "";
        if (std::exchange(policy->new_window_decided, std::nullopt) != url) {
            if (const NewWindowHandler handler = policy->on_new_window) {
                (void)handler(url);
            }
        }
        return nullptr;  // the shell never opens a window for a page
    });
}

}  // namespace

std::vector<std::string> served_page_origins() {
    return {custom_scheme_page_origin()};
}

void connect_view_policy(WebKitWebView* view, ViewPolicy* policy) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), policy);
    g_signal_connect(view, "create", G_CALLBACK(&on_create), policy);
}

std::string origin_of(std::string_view url) {
    GErrorPtr error;
    GUri* parsed = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, error.out());
    if (parsed == nullptr) {
        return "null";
    }
    std::string origin = "null";
    const char* host = g_uri_get_host(parsed);
    if (host != nullptr && host[0] != '\0') {
        origin = std::string(g_uri_get_scheme(parsed)) + "://" + host;
        const int port = g_uri_get_port(parsed);
        if (port > 0) {
            origin += ":" + std::to_string(port);
        }
    }
    g_uri_unref(parsed);
    return origin;
}

std::string page_call_origin(WebKitWebView* view, std::string reported) {
    // A frame of the program's own origin counts as local only inside a page of that
    // origin: a remote page that frames one of ours gets no more than its own rights.
    const std::vector<std::string> served = served_page_origins();
    const char* top_uri = webkit_web_view_get_uri(view);
    std::string top_origin = origin_of(top_uri != nullptr ? top_uri : "");
    if (is_app_page_origin(reported, served) && !is_app_page_origin(top_origin, served)) {
        return top_origin;
    }
    return reported;
}

}  // namespace quorvanta::platform::gtk
