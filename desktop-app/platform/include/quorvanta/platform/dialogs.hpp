#pragma once

// Message dialogs that never block their caller.

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace quorvanta::platform {

enum class MessageDialogKind { Info, Warning, Error };

// A dialog with one or two buttons. Without an accept label the single button carries
// the system's standard OK text. The accepting button is the default (Return).
struct MessageDialog {
    std::string text;
    std::string title;
    MessageDialogKind kind = MessageDialogKind::Info;
    std::optional<std::string> accept_label;
    std::optional<std::string> reject_label;  // a second button when set

    friend bool operator==(const MessageDialog&, const MessageDialog&) = default;
};

// Starts a dialog for a text; the caller then sets the title, kind and buttons.
inline MessageDialog message_dialog(std::string text) {
    MessageDialog dialog;
    dialog.text = std::move(text);
    return dialog;
}

// Told true when the accepting button was pressed, false for the other button and for
// closing the dialog. Runs on a short-lived thread of its own, never the event loop's.
using DialogAnswerHandler = std::function<void(bool accepted)>;

class MessageDialogs {
  public:
    MessageDialogs() = default;
    MessageDialogs(const MessageDialogs&) = delete;
    MessageDialogs& operator=(const MessageDialogs&) = delete;
    virtual ~MessageDialogs() = default;

    // Returns at once from any thread; the dialog appears on the event loop.
    void show_message_dialog(MessageDialog dialog, DialogAnswerHandler on_answer = {});

  protected:
    virtual void show_message_dialog_impl(MessageDialog dialog, DialogAnswerHandler on_answer) = 0;
};

}  // namespace quorvanta::platform
