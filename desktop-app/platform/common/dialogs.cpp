/*
 * Replaces invalid UTF-8 in a message dialog's text, title and any accept or reject label, then
 * passes the dialog and its answer handler to show_message_dialog_impl.
 */
#include <quorvanta/platform/dialogs.hpp>

#include "services_text.hpp"

namespace quorvanta::platform {

void MessageDialogs::show_message_dialog(MessageDialog dialog, DialogAnswerHandler on_answer) {
    dialog.text = detail::make_valid_utf8(dialog.text);
    dialog.title = detail::make_valid_utf8(dialog.title);
    if (dialog.accept_label) {
        *dialog.accept_label = detail::make_valid_utf8(*dialog.accept_label);
    }
    if (dialog.reject_label) {
        *dialog.reject_label = detail::make_valid_utf8(*dialog.reject_label);
    }
    show_message_dialog_impl(std::move(dialog), std::move(on_answer));
}

}  // namespace quorvanta::platform
