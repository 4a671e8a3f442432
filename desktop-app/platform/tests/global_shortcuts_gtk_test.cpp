// Global shortcuts as X11 key grabs on the virtual desktop: real key presses through
// XTEST (xdotool), a grab held by another X client, a lit NumLock, calls from a thread.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <quorvanta/platform/gtk/services_gtk.hpp>

#include "services_gtk_test_support.hpp"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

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
    const Window root = DefaultRootWindow(other.get());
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

}  // namespace
}  // namespace quorvanta::platform::gtk
