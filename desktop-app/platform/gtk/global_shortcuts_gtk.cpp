// Global shortcuts as passive key grabs on the X11 root window of GDK's display.
//
// Threads: every X call goes through GDK's Display connection on the event-loop thread.
// Calls from other threads (registration passes run on blocking threads) are queued to
// the main loop and wait for its answer. A private connection would need XInitThreads
// before any other Xlib call in the process and a process-wide error handler that races
// GDK's; on the main loop, GDK's own error trap reports BadAccess synchronously.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <quorvanta/platform/gtk/services_gtk.hpp>

#include "glib_ptr.hpp"
#include "services_main_loop.hpp"

namespace quorvanta::platform::gtk {
namespace {

using services::guard_callback;

constexpr auto k_main_loop_wait = std::chrono::seconds(10);

struct ModifierMapRelease {
    void operator()(XModifierKeymap* map) const noexcept { XFreeModifiermap(map); }
};
using ModifierMapPtr = GHandle<XModifierKeymap, ModifierMapRelease>;

struct KeyboardRelease {
    void operator()(XkbDescPtr keyboard) const noexcept { XkbFreeKeyboard(keyboard, 0, True); }
};
using KeyboardPtr = std::unique_ptr<XkbDescRec, KeyboardRelease>;

base::Unexpected<ShortcutError> fail(ShortcutErrorKind kind, std::string message) {
    return base::Unexpected(ShortcutError{kind, std::move(message)});
}

KeySym keysym_for(KeyCode key) {
    const int value = static_cast<int>(key);
    const auto offset = [value](KeyCode first) { return value - static_cast<int>(first); };
    const auto in = [value](KeyCode first, KeyCode last) {
        return value >= static_cast<int>(first) && value <= static_cast<int>(last);
    };
    if (in(KeyCode::KeyA, KeyCode::KeyZ)) {
        return XK_a + static_cast<KeySym>(offset(KeyCode::KeyA));
    }
    if (in(KeyCode::Digit1, KeyCode::Digit9)) {
        return XK_1 + static_cast<KeySym>(offset(KeyCode::Digit1));
    }
    if (in(KeyCode::Numpad1, KeyCode::Numpad9)) {
        return XK_KP_1 + static_cast<KeySym>(offset(KeyCode::Numpad1));
    }
    if (in(KeyCode::F1, KeyCode::F12)) {
        return XK_F1 + static_cast<KeySym>(offset(KeyCode::F1));
    }
    if (in(KeyCode::F13, KeyCode::F24)) {
        return XK_F13 + static_cast<KeySym>(offset(KeyCode::F13));
    }
    switch (key) {
        case KeyCode::Digit0:
            return XK_0;
        case KeyCode::Numpad0:
            return XK_KP_0;
        case KeyCode::Pause:
            return XK_Pause;
        case KeyCode::Insert:
            return XK_Insert;
        case KeyCode::Home:
            return XK_Home;
        case KeyCode::PageUp:
            return XK_Prior;
        case KeyCode::Delete:
            return XK_Delete;
        case KeyCode::End:
            return XK_End;
        case KeyCode::PageDown:
            return XK_Next;
        default:
            return NoSymbol;
    }
}

// Where each key sits on the keyboard, by its XKB position name. Key code names (KeyA,
// Digit1, ...) name a key by its place on a US keyboard, whatever the layout prints on it,
// and the settings page records a combination that way; a layout moves the symbols (QWERTZ
// swaps y and z, AZERTY a and q, Dvorak moves nearly every letter), never the positions.
std::string_view key_position(KeyCode key) {
    // In key code order: A to Z, 1 to 9 then 0, F1 to F24.
    static constexpr std::array<std::string_view, 26> letters = {
        "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08",
        "AC07", "AC08", "AC09", "AB07", "AB06", "AD09", "AD10", "AD01", "AD04",
        "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01"};
    static constexpr std::array<std::string_view, 10> digits = {
        "AE01", "AE02", "AE03", "AE04", "AE05", "AE06", "AE07", "AE08", "AE09", "AE10"};
    static constexpr std::array<std::string_view, 10> numpad = {"KP1", "KP2", "KP3", "KP4", "KP5",
                                                                "KP6", "KP7", "KP8", "KP9", "KP0"};
    static constexpr std::array<std::string_view, 24> function_keys = {
        "FK01", "FK02", "FK03", "FK04", "FK05", "FK06", "FK07", "FK08",
        "FK09", "FK10", "FK11", "FK12", "FK13", "FK14", "FK15", "FK16",
        "FK17", "FK18", "FK19", "FK20", "FK21", "FK22", "FK23", "FK24"};
    const int value = static_cast<int>(key);
    const auto in = [value](KeyCode first, KeyCode last) {
        return value >= static_cast<int>(first) && value <= static_cast<int>(last);
    };
    const auto offset = [value](KeyCode first) {
        return static_cast<std::size_t>(value - static_cast<int>(first));
    };
    if (in(KeyCode::KeyA, KeyCode::KeyZ)) {
        return letters[offset(KeyCode::KeyA)];
    }
    if (in(KeyCode::Digit1, KeyCode::Digit0)) {
        return digits[offset(KeyCode::Digit1)];
    }
    if (in(KeyCode::Numpad1, KeyCode::Numpad0)) {
        return numpad[offset(KeyCode::Numpad1)];
    }
    if (in(KeyCode::F1, KeyCode::F12)) {
        return function_keys[offset(KeyCode::F1)];
    }
    if (in(KeyCode::F13, KeyCode::F24)) {
        return function_keys[12 + offset(KeyCode::F13)];
    }
    switch (key) {
        case KeyCode::Pause:
            return "PAUS";
        case KeyCode::Insert:
            return "INS";
        case KeyCode::Home:
            return "HOME";
        case KeyCode::PageUp:
            return "PGUP";
        case KeyCode::Delete:
            return "DELE";
        case KeyCode::End:
            return "END";
        case KeyCode::PageDown:
            return "PGDN";
        default:
            return {};
    }
}

// The key code of the key at XKB position `name`, 0 when the server names no such key.
::KeyCode keycode_at_position(Display* display, std::string_view name) {
    const KeyboardPtr keyboard(XkbGetMap(display, 0, XkbUseCoreKbd));
    if (name.empty() || !keyboard ||
        XkbGetNames(display, XkbKeyNamesMask, keyboard.get()) != Success ||
        keyboard->names == nullptr || keyboard->names->keys == nullptr) {
        return 0;
    }
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
        const char* key = keyboard->names->keys[code].name;
        if (std::string_view(key, strnlen(key, XkbKeyNameLength)) == name) {
            return static_cast<::KeyCode>(code);
        }
    }
    return 0;
}

// The key code for a shortcut's key: by its position, or by its symbol on a server that
// names no key positions.
::KeyCode keycode_for(Display* display, KeyCode key) {
    if (const ::KeyCode code = keycode_at_position(display, key_position(key)); code != 0) {
        return code;
    }
    const KeySym keysym = keysym_for(key);
    return keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
}

// The modifier bit that carries a key (NumLock, Alt), read from the server's map.
unsigned int modifier_mask_of(Display* display, KeySym keysym) {
    const ::KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0) {
        return 0;
    }
    const ModifierMapPtr map(XGetModifierMapping(display));
    if (!map) {
        return 0;
    }
    const int per_modifier = map->max_keypermod;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < per_modifier; ++i) {
            if (map->modifiermap[modifier * per_modifier + i] == code) {
                return 1u << modifier;
            }
        }
    }
    return 0;
}

class X11GlobalShortcuts final : public GlobalShortcuts {
  public:
    X11GlobalShortcuts() : m_main_thread(std::this_thread::get_id()) {}

    ~X11GlobalShortcuts() override {
        // Destroyed on the event-loop thread, like every GTK object; a job queued by a
        // caller that gave up waiting finds the flag cleared and does nothing.
        *m_alive = false;
        guard_callback("unregister shortcuts", [this] { ungrab_all(); });
        // The root window belongs to the display; once that is closed there is no filter left.
        if (m_root != nullptr && gdk_display_get_default() != nullptr) {
            gdk_window_remove_filter(m_root, &X11GlobalShortcuts::filter, this);
        }
    }

  protected:
    base::Result<void, ShortcutError> register_shortcut_impl(const Shortcut& shortcut) override {
        return on_main_loop([this, shortcut] { return grab(shortcut); });
    }

    base::Result<void, ShortcutError> unregister_all_shortcuts_impl() override {
        return on_main_loop([this]() -> base::Result<void, ShortcutError> {
            if (display() == nullptr) {
                return unavailable();
            }
            ungrab_all();
            return {};
        });
    }

  private:
    struct Grab {
        Shortcut shortcut;
        ::KeyCode keycode = 0;
        unsigned int mask = 0;
        std::vector<unsigned int> variants;  // lock-key masks grabbed with `mask`
    };

    using Outcome = base::Result<void, ShortcutError>;

    static Outcome unavailable() {
        return fail(ShortcutErrorKind::Unavailable,
                    "Global shortcuts need an X11 display (GDK's X11 backend).");
    }

    template <typename F>
    Outcome on_main_loop(F job) {
        if (std::this_thread::get_id() == m_main_thread ||
            g_main_context_is_owner(g_main_context_default())) {
            return job();
        }
        struct Shared {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<Outcome> outcome;
        };
        auto shared = std::make_shared<Shared>();
        services::post_to_main_loop([shared, alive = m_alive, job = std::move(job)] {
            Outcome outcome = *alive ? job() : unavailable();
            {
                std::lock_guard lock(shared->mutex);
                shared->outcome = std::move(outcome);
            }
            shared->done.notify_all();
        });
        std::unique_lock lock(shared->mutex);
        if (!shared->done.wait_for(lock, k_main_loop_wait,
                                   [&] { return shared->outcome.has_value(); })) {
            return fail(ShortcutErrorKind::Unavailable, "The event loop did not answer.");
        }
        return std::move(*shared->outcome);
    }

    Display* display() {
        GdkDisplay* gdk_display = gdk_display_get_default();
        if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) {
            return nullptr;
        }
        Display* x_display = GDK_DISPLAY_XDISPLAY(gdk_display);
        if (m_root == nullptr) {
            m_root = gdk_get_default_root_window();
            gdk_window_add_filter(m_root, &X11GlobalShortcuts::filter, this);
            // Held keys then repeat as presses without releases, which press() folds.
            Bool supported = False;
            XkbSetDetectableAutoRepeat(x_display, True, &supported);
        }
        return x_display;
    }

    Outcome grab(const Shortcut& shortcut) {
        Display* x_display = display();
        if (x_display == nullptr) {
            return unavailable();
        }
        for (const auto& held : m_grabs) {
            if (held.shortcut == shortcut) {
                return {};
            }
        }
        const ::KeyCode keycode = keycode_for(x_display, shortcut.key);
        if (keycode == 0) {
            return fail(ShortcutErrorKind::NoSuchKey,
                        shortcut_text(shortcut) + " has no key on this keyboard map.");
        }
        Grab grab{shortcut, keycode, 0, {}};
        if (shortcut.modifiers & k_modifier_control) {
            grab.mask |= ControlMask;
        }
        if (shortcut.modifiers & k_modifier_shift) {
            grab.mask |= ShiftMask;
        }
        if (shortcut.modifiers & k_modifier_alt) {
            const unsigned int alt = modifier_mask_of(x_display, XK_Alt_L);
            grab.mask |= alt != 0 ? alt : Mod1Mask;
        }
        // A lit CapsLock or NumLock adds its bit to the key event's state; grab those too.
        const unsigned int num_lock = modifier_mask_of(x_display, XK_Num_Lock);
        std::vector<unsigned int> variants = {0, LockMask};
        if (num_lock != 0 && num_lock != LockMask) {
            variants.push_back(num_lock);
            variants.push_back(num_lock | LockMask);
        }
        GdkDisplay* gdk_display = gdk_display_get_default();
        const Window root = DefaultRootWindow(x_display);
        int error_code = 0;
        for (const unsigned int variant : variants) {
            gdk_x11_display_error_trap_push(gdk_display);
            XGrabKey(x_display, keycode, grab.mask | variant, root, False, GrabModeAsync,
                     GrabModeAsync);
            error_code = gdk_x11_display_error_trap_pop(gdk_display);  // XSync inside
            if (error_code != 0) {
                break;
            }
            grab.variants.push_back(variant);
        }
        if (error_code != 0) {
            ungrab(x_display, grab);
            if (error_code == BadAccess) {
                return fail(ShortcutErrorKind::InUse,
                            shortcut_text(shortcut) + " is held by another program.");
            }
            return fail(
                ShortcutErrorKind::Unavailable,
                "The X server refused the key grab (error " + std::to_string(error_code) + ").");
        }
        m_grabs.push_back(std::move(grab));
        return {};
    }

    static void ungrab(Display* x_display, const Grab& grab) {
        GdkDisplay* gdk_display = gdk_display_get_default();
        gdk_x11_display_error_trap_push(gdk_display);
        for (const unsigned int variant : grab.variants) {
            XUngrabKey(x_display, grab.keycode, grab.mask | variant, DefaultRootWindow(x_display));
        }
        // Released before the caller reports back, so another program can take it at once.
        XSync(x_display, False);
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
    }

    void ungrab_all() {
        Display* x_display = m_grabs.empty() ? nullptr : display();
        if (x_display != nullptr) {
            for (const auto& grab : m_grabs) {
                ungrab(x_display, grab);
            }
        }
        m_grabs.clear();
        m_down.clear();
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        return guard_callback("shortcut event", GDK_FILTER_CONTINUE, [&] {
            return static_cast<X11GlobalShortcuts*>(data)->handle(*static_cast<XEvent*>(native));
        });
    }

    GdkFilterReturn handle(const XEvent& event) {
        if (event.type != KeyPress && event.type != KeyRelease) {
            return GDK_FILTER_CONTINUE;
        }
        const XKeyEvent& key = event.xkey;
        if (event.type == KeyRelease) {
            // Matched by key alone: the modifiers may already be up.
            const auto down = m_down.find(key.keycode);
            if (down == m_down.end()) {
                return GDK_FILTER_CONTINUE;
            }
            const Shortcut shortcut = down->second;
            m_down.erase(down);
            deliver_shortcut_event(shortcut, ShortcutState::Released);
            return GDK_FILTER_REMOVE;
        }
        const unsigned int relevant =
            ControlMask | ShiftMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
        for (const auto& grab : m_grabs) {
            if (grab.keycode != key.keycode) {
                continue;
            }
            bool matches = false;
            for (const unsigned int variant : grab.variants) {
                if ((key.state & (relevant | LockMask)) == (grab.mask | variant)) {
                    matches = true;
                }
            }
            if (!matches) {
                continue;
            }
            if (m_down.count(key.keycode) != 0) {
                return GDK_FILTER_REMOVE;  // auto-repeat of a held key
            }
            m_down.emplace(key.keycode, grab.shortcut);
            deliver_shortcut_event(grab.shortcut, ShortcutState::Pressed);
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }

    const std::thread::id m_main_thread;
    const std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);  // main thread only
    GdkWindow* m_root = nullptr;                                         // GDK's, not owned
    std::vector<Grab> m_grabs;
    std::map<unsigned int, Shortcut> m_down;  // keycode → shortcut whose press was reported
};

}  // namespace

std::unique_ptr<GlobalShortcuts> create_global_shortcuts() {
    return std::make_unique<X11GlobalShortcuts>();
}

}  // namespace quorvanta::platform::gtk
