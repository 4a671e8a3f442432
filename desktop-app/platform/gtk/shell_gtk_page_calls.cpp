// Page-to-host calls: the bridge of each web view, the calls it posts and their replies,
// and events to pages.

#include <nlohmann/json.hpp>

#include <quorvanta/platform/page_origin.hpp>

#include "callback_guard.hpp"
#include "page_scripts.hpp"
#include "shell_gtk_private.hpp"
#include "test_hooks_gtk.hpp"
#include "webkit_ptr.hpp"

namespace quorvanta::platform::gtk {

// The record is the handler's user data, so it must outlive this manager. Scripts go in at
// document start in every frame, in this order: the bridge into its own world, the page IPC script
// into the page's world, test scripts, then each service's scripts. Only a failed handler
// registration returns an error; a script that cannot be built is skipped.
ShellResult<GObjectPtr<WebKitUserContentManager>> GtkShell::page_content(WindowRecord& rec) {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    const std::string handler_signal =
        std::string("script-message-with-reply-received::") + k_message_handler;
    // The detail after "::" limits the signal to messages sent to this handler name.
    g_signal_connect(content.get(), handler_signal.c_str(), G_CALLBACK(&GtkShell::on_page_call),
                     &rec);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content.get(), k_message_handler, k_bridge_world)) {
        return base::Unexpected(ShellError{"the page-to-host channel could not be registered"});
    }
    // A null world puts the script in the page's own world, next to the page's scripts.
    const auto add_script = [&](std::string_view source, const char* world) {
        const std::string text(source);
        WebKitUserScriptPtr script(
            world != nullptr
                ? webkit_user_script_new_for_world(
                      text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
                : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                         nullptr));
        if (!script) {
            return;
        }
        webkit_user_content_manager_add_script(content.get(), script.get());
    };
    add_script(k_bridge_script, k_bridge_world);
    add_script(k_page_ipc_script, nullptr);
    add_test_page_scripts(content.get(), k_page_scheme, k_bridge_world);
    for (const std::string& script : m_core->page_scripts()) {
        add_script(script, nullptr);
    }
    return content;
}

// Always returns TRUE, including as guarded's fallback, so the message counts as handled and the
// page's call waits on the reply, which answer sends later.
gboolean GtkShell::on_page_call(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    return guarded("page call", TRUE, [&]() -> gboolean {
        GtkShell* shell = record->shell;
        // The reply may come later and from any thread; it is answered on the main thread
        // with a string of JSON that the bridge parses.
        struct Pending {
            WebKitScriptMessageReplyPtr reply;
            GObjectPtr<JSCContext> context;
        };
        // Pending holds its own references to the reply and the JS context, so both outlive this
        // handler until answer runs. The shared_ptr lets copies of answer share one reply.
        auto shared = std::make_shared<Pending>(
            Pending{WebKitScriptMessageReplyPtr(webkit_script_message_reply_ref(reply)),
                    GObjectPtr<JSCContext>::ref(jsc_value_get_context(value))});
        // answer may be called on any thread; the work runs on the main thread. The first run
        // answers and clears the reply, so any later answer for the same call finds null and does
        // nothing.
        auto answer = [shared](CommandResult result) {
            post_to_main([shared, result = std::move(result)] {
                WebKitScriptMessageReply* target = shared->reply.get();
                if (target == nullptr) {
                    return;  // answered already
                }
                if (result) {
                    // The replace handler substitutes invalid UTF-8 instead of throwing; the page
                    // gets the JSON as a string.
                    const std::string text = result.value().dump(
                        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
                    GObjectPtr<JSCValue> reply_value(
                        jsc_value_new_string(shared->context.get(), text.c_str()));
                    webkit_script_message_reply_return_value(target, reply_value.get());
                } else {
                    webkit_script_message_reply_return_error_message(target,
                                                                     result.error().c_str());
                }
                // Let go on the main thread, where the engine answers the page.
                shared->reply.reset();
            });
        };

        GCharPtr text(jsc_value_to_string(value));
        // With exceptions off, malformed text yields a discarded value that fails is_object. For
        // example, the text "hello" is answered with an error under the command name
        // "(unreadable)".
        const nlohmann::json message = nlohmann::json::parse(text.view(), nullptr, false);
        if (!message.is_object() || !message.contains("command") ||
            !message["command"].is_string() || !message.contains("origin") ||
            !message["origin"].is_string()) {
            CommandReply(std::string("(unreadable)"), answer)
                .send(base::Unexpected(std::string("the call could not be read")));
            return TRUE;
        }
        const std::string command = message["command"].get<std::string>();
        const char* top_page = webkit_web_view_get_uri(record->view);
        // A call without "args" gets an empty object.
        nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
        // The top page address is empty when the view has no URI.
        shell->m_core->handle_page_call(
            PageCall{record->label, record->label, message["origin"].get<std::string>(),
                     top_page != nullptr ? top_page : "", command, std::move(args)},
            CommandReply(command, answer));
        return TRUE;
    });
}

// Returns success once the script is queued, whether or not the page gets it later. It fails only
// for an unknown label.
ShellResult<void> GtkShell::emit_to_webview_impl(const std::string& label, const std::string& event,
                                                 const std::string& payload) {
    if (!has_window_impl(label)) {
        return base::Unexpected(no_such_window(label));
    }
    if (m_core == nullptr || !m_core->page_listens(label, event)) {
        return {};  // the page has no listener for it: nothing to deliver
    }
    const std::string message = nlohmann::json{{"event", event}}.dump();
    // {"event":…} with the payload spliced in, so the payload is not parsed again here.
    std::string detail = message.substr(0, message.size() - 1) + ",\"payload\":" + payload + "}";
    // detail is passed as a JSON string literal, so the page receives text. The && test makes the
    // script a no-op in a world without the delivery function.
    const std::string script =
        "window.__quorvantaDeliver && window.__quorvantaDeliver(" +
        nlohmann::json(detail).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
        ");";
    // label, event and script are copied into the work, since it may run after this call returns.
    run_on_main_thread_impl([this, label, event, script] {
        // Asked again on the main loop: a page committed since then (say, the service's
        // page after a navigation) has no listener yet and gets nothing.
        if (!m_core->page_listens(label, event)) {
            return;
        }
        // The label is looked up again because the window may have closed before the work ran.
        if (WindowRecord* found = record(label)) {
            webkit_web_view_evaluate_javascript(found->view, script.c_str(),
                                                static_cast<gssize>(script.size()), k_bridge_world,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    });
    return {};
}

}  // namespace quorvanta::platform::gtk
