// The web view's boundary on WebKitGTK: navigation and new-window decisions, and the
// origin a page-to-host call is admitted by.

#include "web_boundary_gtk.hpp"

#include <algorithm>
#include <utility>

#include <quorvanta/base/served_origin.hpp>
#include <quorvanta/base/url.hpp>
#include <quorvanta/platform/page_origin.hpp>

#include "callback_guard.hpp"
#include "glib_ptr.hpp"
#include "test_hooks_gtk.hpp"
#include "web_guard/web_guard_protocol.hpp"

namespace quorvanta::platform::gtk {

namespace {

// A navigation of the page or of one of its frames, the shell cannot tell which yet.
bool decide_navigation(WebKitWebView* view, ViewPolicy& policy, const std::string& url) {
    // With the guard in place and a previewer set, the preview gives the page's answer and a
    // frame's answer for this address. When the page does not act and both answers agree, that
    // answer is returned at once and the module is not involved.
    if (policy.guarded && policy.on_preview) {
        const NavigationPreview preview = policy.on_preview(url);
        if (!preview.page_acts && preview.page_loads == preview.frame_loads) {
            return preview.page_loads;
        }
        // The page's load reaches the handler once the module has seen its request; the
        // message arrives before the decision, so the module knows it by then.
        GVariant* parameters =
            g_variant_new("(sbb)", url.c_str(), !preview.page_loads, !preview.frame_loads);
        // The flags are sent inverted, because the module takes refusals. For example,
        // page_loads=true and frame_loads=false send (url, false, true): the module lets the
        // page's own load through but refuses a frame's.
        webkit_web_view_send_message_to_page(
            view, webkit_user_message_new(web_guard::k_expect, parameters), nullptr, nullptr,
            nullptr);
        // Recorded so that page_loads can put the address to the navigation handler once the
        // module reports the page's own load of it.
        policy.awaiting.push_back(url);
        // Capped at the same k_max_expected the module keeps, dropping the oldest first. A dropped
        // address that is reported later is ignored, so the handler never sees it.
        while (policy.awaiting.size() > web_guard::k_max_expected) {
            policy.awaiting.pop_front();
        }
        // The load goes ahead for now; the handler's verdict waits for the module's page-load
        // message.
        return true;
    }
    // This path is taken when unguarded or without a previewer: the handler decides now, and no
    // handler means allowed. The call goes through a copy, so it stays valid even if the handler
    // replaces the policy's own.
    const NavigationHandler handler = policy.on_navigation;
    return !handler || handler(url);
}

// The page itself loads `url`, which the view let through for the module to tell: the
// navigation handler sees it now, once.
void page_loads(WebKitWebView* view, ViewPolicy& policy, std::string_view url, bool refused) {
    // Only an awaited address counts, and the oldest duplicate matches first. A report for any
    // other address is dropped.
    const auto found = std::find(policy.awaiting.begin(), policy.awaiting.end(), url);
    if (found == policy.awaiting.end()) {
        return;
    }
    // Copied before the erase, which invalidates `found`.
    const std::string address = *found;
    policy.awaiting.erase(found);
    const NavigationHandler handler = policy.on_navigation;
    const bool allowed = !handler || handler(address);
    // A request the module already refused has gone to the refused address and needs no stop.
    // Otherwise a refusal from the handler stops the load that is running.
    if (!allowed && !refused) {
        webkit_web_view_stop_loading(view);
    }
}

void on_page_load(WebKitWebView* view, ViewPolicy& policy, GVariant* parameters) {
    // The type is checked first, because g_variant_get with a format that does not match the value
    // is an error.
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sb)"))) {
        return;
    }
    const char* url = nullptr;
    gboolean refused = FALSE;
    // "&s" borrows the text from `parameters`, so `url` is only valid while the message is alive.
    g_variant_get(parameters, "(&sb)", &url, &refused);
    page_loads(view, policy, url, refused != FALSE);
}

// Only the guard's two messages are claimed with TRUE; any other message returns FALSE so other
// handlers may take it.
gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    auto* policy = static_cast<ViewPolicy*>(data);
    return guarded("page message", FALSE, [&]() -> gboolean {
        const std::string_view name = webkit_user_message_get_name(message);
        if (name == web_guard::k_ready) {
            policy->guarded = true;
            return TRUE;
        }
        if (name == web_guard::k_page_load) {
            on_page_load(view, *policy, webkit_user_message_get_parameters(message));
            return TRUE;
        }
        return FALSE;
    });
}

// A new web process starts unguarded until its module sends ready again. Addresses awaited from
// the old process could never be reported, so they are cleared.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* policy = static_cast<ViewPolicy*>(data);
    policy->guarded = false;
    policy->awaiting.clear();
}

// Returning TRUE suppresses WebKit's error page; every other failure keeps the default handling.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer) {
    // A request the module refused: the page that was shown stays, without an error page.
    return failing_uri != nullptr &&
                   std::string_view(failing_uri).starts_with(web_guard::k_refused_address)
               ? TRUE
               : FALSE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* policy = static_cast<ViewPolicy*>(data);
    return guarded("navigation", FALSE, [&]() -> gboolean {
        // Response decisions and the other types return FALSE, leaving WebKit's default.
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
            allowed = decide_navigation(view, *policy, url);
        } else {
            const NewWindowHandler handler = policy->on_new_window;
            allowed = !handler || handler(url);
            // The address is reset before each decision, so a refused decision never leaves an
            // earlier address for "create" to match.
            policy->new_window_decided.reset();
            if (allowed) {
                policy->new_window_decided = url;
            }
        }
        // After ignore, TRUE marks the decision as handled; FALSE lets WebKit apply its default,
        // which is to use it.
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
        // The exchange also clears the address, so a later "create" cannot match it. On a mismatch
        // the handler has not been asked yet and is asked now; its answer does not matter, since
        // no window is made.
        if (std::exchange(policy->new_window_decided, std::nullopt) != url) {
            if (const NewWindowHandler handler = policy->on_new_window) {
                (void)handler(url);
            }
        }
        return nullptr;  // the shell never opens a window for a page
    });
}

// Pages on a served origin get WebKit's default dialog through FALSE. For all other pages the
// dialog is answered here and TRUE hides it; TRUE is also the guarded fallback.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
    return guarded("script dialog", TRUE, [&]() -> gboolean {
        const char* uri = webkit_web_view_get_uri(view);
        const std::optional<base::Url> page = base::parse_url(uri != nullptr ? uri : "");
        if (page && base::is_on_served_origin(*page, served_page_origins())) {
            return FALSE;  // the engine's own dialog
        }
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
            case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
                break;
            case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);  // leave the page
                break;
            case WEBKIT_SCRIPT_DIALOG_ALERT:
            case WEBKIT_SCRIPT_DIALOG_PROMPT:  // without a text the prompt answers null
                break;
        }
        return TRUE;
    });
}

}  // namespace

void connect_script_dialogs(WebKitWebView* view) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(&on_script_dialog), nullptr);
}

std::vector<std::string> served_page_origins() {
    return {custom_scheme_page_origin()};
}

// One policy pointer serves all five signals; load-failed ignores it.
void connect_view_policy(WebKitWebView* view, ViewPolicy* policy) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), policy);
    g_signal_connect(view, "create", G_CALLBACK(&on_create), policy);
    g_signal_connect(view, "user-message-received", G_CALLBACK(&on_user_message), policy);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated),
                     policy);
    g_signal_connect(view, "load-failed", G_CALLBACK(&on_load_failed), policy);
}

// Candidates are tried in order: beside the executable, then the installation's lib folder, then
// the test build tree. The first whose module file is a regular file wins. For example, an
// executable at /opt/q/bin/app gives /opt/q/bin/web-extensions first. If /proc/self/exe cannot be
// read, only the test folder remains, and that is empty in builds without test hooks.
std::optional<std::string> web_guard_directory() {
    std::vector<std::string> candidates;
    GErrorPtr error;
    if (GCharPtr executable(g_file_read_link("/proc/self/exe", error.out())); executable) {
        GCharPtr folder(g_path_get_dirname(executable.get()));
        candidates.push_back(std::string(folder.get()) + "/web-extensions");
        candidates.push_back(std::string(folder.get()) + "/../lib/quorvanta/web-extensions");
    }
    if (std::optional<std::string> build_tree = test_web_guard_directory()) {
        candidates.push_back(std::move(*build_tree));
    }
    for (const std::string& folder : candidates) {
        const std::string module = folder + "/" + web_guard::k_module_file;
        if (g_file_test(module.c_str(), G_FILE_TEST_IS_REGULAR)) {
            return folder;
        }
    }
    return std::nullopt;
}

}  // namespace quorvanta::platform::gtk
