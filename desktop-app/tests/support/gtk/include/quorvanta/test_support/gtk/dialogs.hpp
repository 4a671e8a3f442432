#pragma once

// Finding and answering the program's message dialogs on the virtual desktop.

#include <gtk/gtk.h>

#include <string>

#include <quorvanta/test_support/gtk/services.hpp>

namespace quorvanta::platform::gtk::testing {

// The mapped message dialog titled `title`, or null.
GtkWindow* find_dialog(const std::string& title);

std::string dialog_text(GtkWindow* dialog);

// The label of the button that gives a response, or "" when there is none.
std::string button_label(GtkWindow* dialog, GtkResponseType response);

// Gives the dialog the X input focus (there is no window manager) and presses a key; a
// failure is the calling test's.
void press_key_in(GtkWindow* dialog, const std::string& key);

}  // namespace quorvanta::platform::gtk::testing
