// Message dialogs as GtkMessageDialog on the main loop; each answer goes to a thread of
// its own so a handler may block (start a task and wait, show the next dialog).

#include <gtk/gtk.h>

#include <memory>
#include <thread>

#include <quorvanta/platform/gtk/services_gtk.hpp>

#include "services_main_loop.hpp"

namespace quorvanta::platform::gtk {
namespace {

using services::guard_callback;

// Info and any unnamed kind leave the switch and fall back to GTK_MESSAGE_INFO, so every input
// gets a message type.
GtkMessageType message_type(MessageDialogKind kind) {
    switch (kind) {
        case MessageDialogKind::Warning:
            return GTK_MESSAGE_WARNING;
        case MessageDialogKind::Error:
            return GTK_MESSAGE_ERROR;
        case MessageDialogKind::Info:
            break;
    }
    return GTK_MESSAGE_INFO;
}

// Heap-owned, one per dialog: free_pending deletes it when the signal connection goes away with
// the widget, so on_response can reach it until then.
struct PendingAnswer {
    DialogAnswerHandler handler;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    guard_callback("dialog answer", [&] {
        auto* pending = static_cast<PendingAnswer*>(data);
        // Only the accept button or GTK's own OK button count as yes; any other response, such as
        // reject or a closed window, gives false.
        const bool accepted = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK;
        // The handler is taken out before the dialog is destroyed, because destroying it can
        // deliver another response to this same PendingAnswer.
        DialogAnswerHandler handler = std::move(pending->handler);
        pending->handler = nullptr;  // a second response (destroy) answers nothing
        gtk_widget_destroy(GTK_WIDGET(dialog));
        if (handler) {
            // Detached, so this callback returns to the main loop at once and a handler that
            // blocks never freezes the UI; the thread owns its own handler.
            std::thread([handler = std::move(handler), accepted] {
                guard_callback("dialog answer handler", [&] { handler(accepted); });
            }).detach();
        }
    });
}

// The destroy notify of the connection made in show_on_main_loop; GLib calls it once, when the
// handler is disconnected.
void free_pending(gpointer data, GClosure*) {
    delete static_cast<PendingAnswer*>(data);
}

void show_on_main_loop(const MessageDialog& request, DialogAnswerHandler on_answer) {
    // Owned by the toplevel list until gtk_widget_destroy.
    GtkWidget* widget = gtk_message_dialog_new(
        nullptr, static_cast<GtkDialogFlags>(0), message_type(request.kind),
        request.accept_label ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", request.text.c_str());
    GtkDialog* dialog = GTK_DIALOG(widget);
    gtk_window_set_title(GTK_WINDOW(widget), request.title.c_str());
    // Reject is added before accept, so it comes first in the dialog's button row.
    if (request.reject_label) {
        gtk_dialog_add_button(dialog, request.reject_label->c_str(), GTK_RESPONSE_REJECT);
    }
    if (request.accept_label) {
        gtk_dialog_add_button(dialog, request.accept_label->c_str(), GTK_RESPONSE_ACCEPT);
        gtk_dialog_set_default_response(dialog, GTK_RESPONSE_ACCEPT);
    } else {
        // Without an accept label the only button is GTK's OK, so Enter gives GTK_RESPONSE_OK,
        // which on_response reads as accepted.
        gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);
    }
    // Over the application's active window when there is one (centred on it, kept above it).
    GApplication* application = g_application_get_default();
    GtkWindow* parent = application != nullptr && GTK_IS_APPLICATION(application)
                            ? gtk_application_get_active_window(GTK_APPLICATION(application))
                            : nullptr;
    if (parent != nullptr) {
        gtk_window_set_transient_for(GTK_WINDOW(widget), parent);
        gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER);
    }
    gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
    g_signal_connect_data(widget, "response", G_CALLBACK(on_response),
                          new PendingAnswer{std::move(on_answer)}, free_pending,
                          static_cast<GConnectFlags>(0));
    gtk_window_present(GTK_WINDOW(widget));
}

class GtkMessageDialogs final : public MessageDialogs {
  protected:
    void show_message_dialog_impl(MessageDialog dialog, DialogAnswerHandler on_answer) override {
        // The request is moved into the posted lambda, so the caller may return before the dialog
        // exists.
        services::post_to_main_loop(
            [dialog = std::move(dialog), on_answer = std::move(on_answer)]() mutable {
                show_on_main_loop(dialog, std::move(on_answer));
            });
    }
};

}  // namespace

std::unique_ptr<MessageDialogs> create_message_dialogs() {
    return std::make_unique<GtkMessageDialogs>();
}

}  // namespace quorvanta::platform::gtk
