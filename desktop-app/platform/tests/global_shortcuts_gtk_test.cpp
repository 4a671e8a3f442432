// Global shortcuts as X11 key grabs on the virtual desktop: real key presses through
// XTEST (xdotool), a grab held by another X client, a lit NumLock, calls from a thread,
// other keyboard layouts checked against the key names the web engine reports.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <quorvanta/platform/gtk/services_gtk.hpp>
#include <quorvanta/test_support/gtk/services.hpp>
#include <quorvanta/test_support/gtk/web_view.hpp>

#include "glib_ptr.hpp"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace quorvanta::platform::gtk {
namespace {

using testing::iterate_until;
using testing::run_command;

struct DisplayRelease {
    void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};
using DisplayPtr = GHandle<Display, DisplayRelease>;

struct Event {
    std::uint32_t id;
    ShortcutState state;
    bool on_main_thread;
};

class X11Shortcuts : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing::init_gtk_on_x11()) << "no X display";
        m_shortcuts = create_global_shortcuts();
        const auto main_thread = std::this_thread::get_id();
        m_shortcuts->set_shortcut_handler([this, main_thread](const Shortcut& s, ShortcutState st) {
            m_events.push_back({s.id(), st, std::this_thread::get_id() == main_thread});
        });
    }
    void TearDown() override {
        if (m_shortcuts) {
            EXPECT_TRUE(m_shortcuts->unregister_all_shortcuts());
        }
    }

    // Sends the keys and waits until the press and the release have arrived.
    void press_and_expect(const std::string& keys, const Shortcut& shortcut) {
        m_events.clear();
        ASSERT_TRUE(run_command("xdotool key " + keys));
        ASSERT_TRUE(iterate_until([&] { return m_events.size() >= 2; }))
            << keys << " did not arrive";
        ASSERT_EQ(m_events.size(), 2u);
        EXPECT_EQ(m_events[0].id, shortcut.id());
        EXPECT_EQ(m_events[0].state, ShortcutState::Pressed);
        EXPECT_EQ(m_events[1].id, shortcut.id());
        EXPECT_EQ(m_events[1].state, ShortcutState::Released);
        EXPECT_TRUE(m_events[0].on_main_thread);
    }

    std::unique_ptr<GlobalShortcuts> m_shortcuts;
    std::vector<Event> m_events;
};

TEST_F(X11Shortcuts, APressReachesTheHandlerWithTheShortcutsId) {
    const Shortcut panic = parse_shortcut("Control+Alt+KeyP").value();
    const Shortcut status = parse_shortcut("Control+Shift+Numpad5").value();
    ASSERT_TRUE(m_shortcuts->register_shortcut(panic));
    ASSERT_TRUE(m_shortcuts->register_shortcut(panic));
    ASSERT_TRUE(m_shortcuts->register_shortcut(status));
    ASSERT_NO_FATAL_FAILURE(press_and_expect("ctrl+alt+p", panic));
    ASSERT_NO_FATAL_FAILURE(press_and_expect("ctrl+shift+KP_Begin", status));

    // Other modifiers on the same key are not the shortcut.
    m_events.clear();
    ASSERT_TRUE(run_command("xdotool key ctrl+p"));
    iterate_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(m_events.empty());

    ASSERT_TRUE(m_shortcuts->unregister_all_shortcuts());
    ASSERT_TRUE(run_command("xdotool key ctrl+alt+p"));
    iterate_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(m_events.empty());
}

TEST_F(X11Shortcuts, APressWithNumLockOrCapsLockOnStillFires) {
    const Shortcut focus = parse_shortcut("Control+Alt+KeyF").value();
    ASSERT_TRUE(m_shortcuts->register_shortcut(focus));
    ASSERT_TRUE(run_command("xdotool key Num_Lock"));
    ASSERT_NO_FATAL_FAILURE(press_and_expect("ctrl+alt+f", focus));
    ASSERT_TRUE(run_command("xdotool key Caps_Lock"));
    ASSERT_NO_FATAL_FAILURE(press_and_expect("ctrl+alt+f", focus));
    ASSERT_TRUE(run_command("xdotool key Num_Lock"));
    ASSERT_NO_FATAL_FAILURE(press_and_expect("ctrl+alt+f", focus));
    ASSERT_TRUE(run_command("xdotool key Caps_Lock"));
}

TEST_F(X11Shortcuts, F13IsGrabbedAtItsKeyWhenTheMapGivesItAnotherSymbol) {
    // The server's evdev map names key 191 <FK13> and gives it XF86Tools, not F13.
    const DisplayPtr other(XOpenDisplay(nullptr));
    ASSERT_TRUE(other);
    ASSERT_EQ(XKeysymToKeycode(other.get(), XK_F13), 0);
    const Shortcut f13 = parse_shortcut("F13").value();
    ASSERT_TRUE(m_shortcuts->register_shortcut(f13));
    ASSERT_NO_FATAL_FAILURE(press_and_expect("191", f13));
}

TEST_F(X11Shortcuts, AKeyHeldDownReportsOnePressAndOneRelease) {
    const Shortcut panic = parse_shortcut("Control+Alt+KeyH").value();
    ASSERT_TRUE(m_shortcuts->register_shortcut(panic));
    m_events.clear();
    // Held for longer than the server's auto-repeat delay (660 ms by default).
    ASSERT_TRUE(run_command("xdotool keydown ctrl+alt+h sleep 1.2 keyup h keyup alt keyup ctrl"));
    ASSERT_TRUE(iterate_until([&] { return m_events.size() >= 2; }));
    iterate_until([] { return false; }, std::chrono::milliseconds(200));
    ASSERT_EQ(m_events.size(), 2u);
    EXPECT_EQ(m_events[0].state, ShortcutState::Pressed);
    EXPECT_EQ(m_events[1].state, ShortcutState::Released);
}

TEST_F(X11Shortcuts, AGrabHeldByAnotherClientFailsAndLeavesNoPartialGrab) {
    const DisplayPtr other(XOpenDisplay(nullptr));
    ASSERT_TRUE(other);
    const ::Window root = DefaultRootWindow(other.get());
    const auto keycode = XKeysymToKeycode(other.get(), XK_k);
    // The other client holds only the CapsLock variant, so our plain grab succeeds first
    // and must be undone when the second one fails.
    XGrabKey(other.get(), keycode, ControlMask | Mod1Mask | LockMask, root, False, GrabModeAsync,
             GrabModeAsync);
    XSync(other.get(), False);

    const Shortcut held = parse_shortcut("Control+Alt+KeyK").value();
    const auto result = m_shortcuts->register_shortcut(held);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ShortcutErrorKind::InUse);

    // Our plain-variant grab is gone: a third client can take it.
    const DisplayPtr third(XOpenDisplay(nullptr));
    ASSERT_TRUE(third);
    static std::atomic<int> errors = 0;
    errors = 0;
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) {
        ++errors;
        return 0;
    });
    XGrabKey(third.get(), keycode, ControlMask | Mod1Mask, DefaultRootWindow(third.get()), False,
             GrabModeAsync, GrabModeAsync);
    XSync(third.get(), False);
    XSetErrorHandler(previous);
    EXPECT_EQ(errors.load(), 0);

    // Once the other client lets go, registering works.
    XUngrabKey(other.get(), keycode, ControlMask | Mod1Mask | LockMask, root);
    XUngrabKey(third.get(), keycode, ControlMask | Mod1Mask, DefaultRootWindow(third.get()));
    XSync(other.get(), False);
    XSync(third.get(), False);
    ASSERT_TRUE(m_shortcuts->register_shortcut(held));
    ASSERT_NO_FATAL_FAILURE(press_and_expect("ctrl+alt+k", held));
}

TEST_F(X11Shortcuts, RegistersFromAnotherThreadThroughTheMainLoop) {
    const Shortcut panic = parse_shortcut("Alt+F9").value();
    auto registered = std::async(std::launch::async, [&] {
        return m_shortcuts->unregister_all_shortcuts().has_value() &&
               m_shortcuts->register_shortcut(panic).has_value();
    });
    ASSERT_TRUE(iterate_until(
        [&] { return registered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    ASSERT_TRUE(registered.get());
    ASSERT_NO_FATAL_FAILURE(press_and_expect("alt+F9", panic));
}

// A page that records the key code name (KeyboardEvent.code) of every key pressed in it,
// the names the settings page records a combination by.
class KeyNamesPage {
  public:
    KeyNamesPage() {
        gtk_window_set_default_size(GTK_WINDOW(m_window), 300, 200);
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        webkit_web_view_load_html(m_view, R"(<!doctype html><script>
            const codes = [];
            addEventListener("keydown", (event) => {
                event.preventDefault();
                codes.push(event.code);
            }, true);
        </script>)",
                                  "about:blank");
        gtk_widget_show_all(m_window);
    }
    ~KeyNamesPage() { gtk_widget_destroy(m_window); }
    KeyNamesPage(const KeyNamesPage&) = delete;
    KeyNamesPage& operator=(const KeyNamesPage&) = delete;

    // Loaded, mapped and holding the keyboard focus.
    bool ready() {
        if (!testing::iterate_until([&] {
                return !webkit_web_view_is_loading(m_view) && gtk_widget_get_mapped(m_window);
            })) {
            return false;
        }
        GdkWindow* window = gtk_widget_get_window(m_window);
        XSetInputFocus(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), RevertToParent,
                       CurrentTime);
        gtk_widget_grab_focus(GTK_WIDGET(m_view));
        return testing::iterate_until([&] { return gtk_window_is_active(GTK_WINDOW(m_window)); });
    }

    // Waits until the page has recorded an Escape since the last call: by then every key
    // event before it has been handled. Gives the names recorded before the Escape, none
    // when it never arrived.
    std::optional<std::vector<std::string>> names_before_escape() {
        std::vector<std::string> names;
        const bool seen = testing::iterate_until([&] {
            const nlohmann::json recorded = testing::script_value(
                m_view, "return codes.slice(" + std::to_string(m_seen) + ");");
            if (!recorded.is_array() || recorded.empty() || recorded.back() != "Escape") {
                return false;
            }
            names = recorded.get<std::vector<std::string>>();
            return true;
        });
        if (!seen) {
            return std::nullopt;
        }
        m_seen += names.size();
        names.pop_back();
        return names;
    }

  private:
    GtkWidget* m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WebKitWebView* m_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    std::size_t m_seen = 0;  // names already given out, Escapes included
};

class KeyboardLayouts : public X11Shortcuts, public ::testing::WithParamInterface<const char*> {
  protected:
    void TearDown() override {
        X11Shortcuts::TearDown();
        EXPECT_TRUE(run_command("setxkbmap -layout us"));
    }

    Display* display() const { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

    void tap(::KeyCode keycode) {
        XTestFakeKeyEvent(display(), keycode, True, CurrentTime);
        XTestFakeKeyEvent(display(), keycode, False, CurrentTime);
    }

    // Presses the keys in order, releases them, then taps Escape; gives the names the page
    // recorded for them (see KeyNamesPage::names_before_escape).
    std::optional<std::vector<std::string>> press(KeyNamesPage& page,
                                                  const std::vector<::KeyCode>& keys) {
        for (const ::KeyCode key : keys) {
            XTestFakeKeyEvent(display(), key, True, CurrentTime);
        }
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
            XTestFakeKeyEvent(display(), *key, False, CurrentTime);
        }
        tap(XKeysymToKeycode(display(), XK_Escape));
        XFlush(display());
        return page.names_before_escape();
    }
};

// Every key a shortcut can name fires at the key the web engine reports under that name,
// whatever the layout puts on it: the engine gives each X key code its name, and a shortcut
// registered by that name must fire when that key is pressed with its modifiers.
TEST_P(KeyboardLayouts, EachShortcutFiresAtTheKeyTheWebEngineGivesItsName) {
    ASSERT_TRUE(run_command(std::string("setxkbmap ") + GetParam()));
    KeyNamesPage page;
    ASSERT_TRUE(page.ready());

    // The engine's name of every key on the keyboard; lock and group keys are left alone.
    std::map<std::string, ::KeyCode> key_of_name;
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display(), &min_code, &max_code);
    for (int code = min_code; code <= max_code; ++code) {
        const KeySym symbol = XkbKeycodeToKeysym(display(), static_cast<::KeyCode>(code), 0, 0);
        if (symbol == XK_Escape || symbol == XK_Caps_Lock || symbol == XK_Num_Lock ||
            symbol == XK_Scroll_Lock || symbol == XK_Shift_Lock ||
            (symbol >= XK_ISO_Lock && symbol <= XK_ISO_Last_Group_Lock)) {
            continue;
        }
        const auto names = press(page, {static_cast<::KeyCode>(code)});
        ASSERT_TRUE(names) << "the page did not see the Escape after key " << code;
        ASSERT_LE(names->size(), 1u) << "key " << code;
        if (names->size() == 1) {
            key_of_name.emplace(names->front(), static_cast<::KeyCode>(code));
        }
    }

    // Not Ctrl+Alt: with F1 to F12 the server keeps that for switching screens.
    const ::KeyCode control = XKeysymToKeycode(display(), XK_Control_L);
    const ::KeyCode shift = XKeysymToKeycode(display(), XK_Shift_L);
    int keys = 0;
    for (int value = 0; value <= 0xFF; ++value) {
        const auto key = static_cast<KeyCode>(value);
        const auto name = key_code_name(key);
        if (!name) {
            continue;
        }
        ++keys;
        SCOPED_TRACE(std::string(*name) + " on " + GetParam());
        const auto engine_key = key_of_name.find(std::string(*name));
        ASSERT_NE(engine_key, key_of_name.end()) << "the web engine names no key " << *name;
        const Shortcut shortcut{k_modifier_control | k_modifier_shift, key};
        const auto registered = m_shortcuts->register_shortcut(shortcut);
        ASSERT_TRUE(registered) << registered.error().message;
        m_events.clear();
        const auto reached_page = press(page, {control, shift, engine_key->second});
        ASSERT_TRUE(reached_page) << "the page did not see the Escape after the press";
        EXPECT_FALSE(m_events.empty()) << "the press reached the page instead";
        if (!m_events.empty()) {
            EXPECT_EQ(m_events.front().id, shortcut.id());
        }
        EXPECT_EQ(std::count(reached_page->begin(), reached_page->end(), *name), 0);
        ASSERT_TRUE(m_shortcuts->unregister_all_shortcuts());
    }
    EXPECT_EQ(keys, 26 + 10 + 10 + 24 + 7);
}

// QWERTZ, AZERTY and Dvorak move Latin letters; a Cyrillic layout prints others.
INSTANTIATE_TEST_SUITE_P(Layouts, KeyboardLayouts,
                         ::testing::Values("-layout us", "-layout de", "-layout fr",
                                           "-layout us -variant dvorak", "-layout ru"),
                         [](const auto& row) {
                             const std::string_view args = row.param;
                             return std::string(args.substr(args.rfind(' ') + 1));
                         });

}  // namespace
}  // namespace quorvanta::platform::gtk
