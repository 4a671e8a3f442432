// A real window opens on the virtual desktop's X server and becomes viewable.

#include <gtest/gtest.h>

#include <chrono>

// Xlib's macros (None, Bool) clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

TEST(GtkWindow, OpensAndIsViewableOnTheXServer) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Quorvanta test window");
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
    gtk_widget_show_all(window);

    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Window xid = GDK_WINDOW_XID(gtk_widget_get_window(window));
    XWindowAttributes attributes{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        while (gtk_events_pending()) {
            gtk_main_iteration();
        }
        XGetWindowAttributes(display, xid, &attributes);
    } while (attributes.map_state != IsViewable && std::chrono::steady_clock::now() < deadline);

    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_EQ(attributes.width, 320);
    gtk_widget_destroy(window);
}

}  // namespace
