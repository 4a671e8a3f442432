// The menu bar: top-level items that act when clicked, with their accelerators.

#include <map>

#include <quorvanta/base/text.hpp>

#include "../common/accelerator.hpp"
#include "callback_guard.hpp"
#include "shell_gtk_private.hpp"

namespace quorvanta::platform::gtk {

namespace {

// Returns the GDK keyval for an accelerator's key name. A single character is lowered and mapped
// through its Unicode value: "K" becomes the keyval for 'k'. Other names go through the table, or
// are passed to gdk_keyval_from_name unchanged when absent, so "F5" resolves directly. The caller
// treats 0 and GDK_KEY_VoidSymbol as no key.
guint accelerator_keyval(const std::string& key) {
    // Lowered so "K" and "k" give the same keyval; Shift reaches GTK only through the modifier
    // mask.
    if (key.size() == 1) {
        return gdk_unicode_to_keyval(
            static_cast<guint32>(static_cast<unsigned char>(base::ascii_lower(key[0]))));
    }
    // Only names whose GDK spelling differs, or that need mapping to one, are listed, e.g.
    // "PageUp" to "Page_Up" and "Backspace" to "BackSpace".
    static const std::map<std::string, const char*, std::less<>> k_names = {
        {"Plus", "plus"},
        {"Space", "space"},
        {"Tab", "Tab"},
        {"Backspace", "BackSpace"},
        {"Delete", "Delete"},
        {"Insert", "Insert"},
        {"Return", "Return"},
        {"Up", "Up"},
        {"Down", "Down"},
        {"Left", "Left"},
        {"Right", "Right"},
        {"Home", "Home"},
        {"End", "End"},
        {"PageUp", "Page_Up"},
        {"PageDown", "Page_Down"},
        {"Escape", "Escape"}};
    const auto named = k_names.find(key);
    return gdk_keyval_from_name(named != k_names.end() ? named->second : key.c_str());
}

}  // namespace

// Each call replaces rec.accelerators with a new group attached to the window. Every item stores
// its id on its widget, freed with the widget by g_free. One static handler, given the shell,
// serves all items.
GtkWidget* GtkShell::build_menu_bar(WindowRecord& rec, const Menu& menu) {
    GtkWidget* bar = gtk_menu_bar_new();
    rec.accelerators = GObjectPtr<GtkAccelGroup>(gtk_accel_group_new());
    gtk_window_add_accel_group(GTK_WINDOW(rec.window), rec.accelerators.get());
    for (const MenuItem& item : menu.items) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(widget, item.enabled);
        g_object_set_data_full(G_OBJECT(widget), "quorvanta-menu-id", g_strdup(item.id.c_str()),
                               g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(&GtkShell::on_menu_item), this);
        if (item.accelerator) {
            // An accelerator that fails to parse, or whose key has no keyval, is dropped silently;
            // the item is still added and still acts when clicked.
            if (std::optional<Accelerator> parsed = parse_accelerator(*item.accelerator)) {
                int mods = 0;
                // For example, an accelerator parsed with control and shift set and key "S" gives
                // CONTROL|SHIFT with the keyval for 's'. Alt maps to GDK_MOD1_MASK.
                mods |= parsed->control ? GDK_CONTROL_MASK : 0;
                mods |= parsed->alt ? GDK_MOD1_MASK : 0;
                mods |= parsed->shift ? GDK_SHIFT_MASK : 0;
                mods |= parsed->super ? GDK_SUPER_MASK : 0;
                const guint key = accelerator_keyval(parsed->key);
                if (key != 0 && key != GDK_KEY_VoidSymbol) {
                    gtk_widget_add_accelerator(widget, "activate", rec.accelerators.get(), key,
                                               static_cast<GdkModifierType>(mods),
                                               GTK_ACCEL_VISIBLE);
                }
            }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), widget);
    }
    return bar;
}

void GtkShell::on_menu_item(GtkMenuItem* item, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    guarded_void("menu", [&] {
        const auto* id =
            static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quorvanta-menu-id"));
        // Nothing happens for a widget without a stored id, or before run_impl has set the core.
        if (id != nullptr && shell->m_core != nullptr) {
            shell->m_core->handle_menu_event(id);
        }
    });
}

}  // namespace quorvanta::platform::gtk
