#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <quorvanta/test_support/gtk/dialogs.hpp>

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace quorvanta::platform::gtk::testing {

// The mapped message dialog titled `title`, or null.
GtkWindow* find_dialog(const std::string& title) {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* node = windows; node != nullptr; node = node->next) {
        auto* window = static_cast<GtkWindow*>(node->data);
        const char* window_title = gtk_window_get_title(window);
        if (GTK_IS_MESSAGE_DIALOG(window) && window_title != nullptr && title == window_title &&
            gtk_widget_get_mapped(GTK_WIDGET(window))) {
            found = window;
        }
    }
    g_list_free(windows);
    return found;
}

std::string dialog_text(GtkWindow* dialog) {
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

// The label of the button that gives a response, or "" when there is none.
std::string button_label(GtkWindow* dialog, GtkResponseType response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    if (button == nullptr || !GTK_IS_BUTTON(button)) {
        return "";
    }
    const char* label = gtk_button_get_label(GTK_BUTTON(button));
    return label != nullptr ? label : "";
}

// Gives the dialog the X input focus (there is no window manager) and presses a key.
void press_key_in(GtkWindow* dialog, const std::string& key) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(dialog));
    Display* display = GDK_WINDOW_XDISPLAY(window);
    XSetInputFocus(display, GDK_WINDOW_XID(window), RevertToParent, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(iterate_until([&] { return gtk_window_has_toplevel_focus(dialog); }));
    ASSERT_TRUE(run_command("xdotool key " + key));
}

}  // namespace quorvanta::platform::gtk::testing
