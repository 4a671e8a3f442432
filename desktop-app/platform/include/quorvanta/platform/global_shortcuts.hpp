#pragma once

// System-wide hotkeys: shortcuts that fire while another program has the keyboard focus.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <quorvanta/base/result.hpp>

namespace quorvanta::platform {

// The keys a shortcut can use, named by their W3C UI Events KeyboardEvent code. The
// values are the USB HID keyboard usage IDs (HID Usage Tables, page 0x07), which keeps
// them, and so shortcut ids, stable across releases.
enum class KeyCode : std::uint16_t {
    KeyA = 0x04,
    KeyB,
    KeyC,
    KeyD,
    KeyE,
    KeyF,
    KeyG,
    KeyH,
    KeyI,
    KeyJ,
    KeyK,
    KeyL,
    KeyM,
    KeyN,
    KeyO,
    KeyP,
    KeyQ,
    KeyR,
    KeyS,
    KeyT,
    KeyU,
    KeyV,
    KeyW,
    KeyX,
    KeyY,
    KeyZ,
    Digit1 = 0x1E,
    Digit2,
    Digit3,
    Digit4,
    Digit5,
    Digit6,
    Digit7,
    Digit8,
    Digit9,
    Digit0 = 0x27,
    F1 = 0x3A,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Pause = 0x48,
    Insert = 0x49,
    Home = 0x4A,
    PageUp = 0x4B,
    Delete = 0x4C,
    End = 0x4D,
    PageDown = 0x4E,
    Numpad1 = 0x59,
    Numpad2,
    Numpad3,
    Numpad4,
    Numpad5,
    Numpad6,
    Numpad7,
    Numpad8,
    Numpad9,
    Numpad0 = 0x62,
    F13 = 0x68,
    F14,
    F15,
    F16,
    F17,
    F18,
    F19,
    F20,
    F21,
    F22,
    F23,
    F24,
};

// Modifier bits of a shortcut; also bits 16–18 of its id.
enum ShortcutModifier : std::uint8_t {
    k_modifier_shift = 1,
    k_modifier_control = 2,
    k_modifier_alt = 4,
};

struct Shortcut {
    std::uint8_t modifiers = 0;  // ShortcutModifier bits
    KeyCode key = KeyCode::KeyA;

    // The id reported with every press: modifier bits << 16 | HID usage of the key.
    // Distinct for every (modifiers, key) pair and fixed by the two standards above.
    std::uint32_t id() const noexcept {
        return static_cast<std::uint32_t>(modifiers) << 16 | static_cast<std::uint32_t>(key);
    }

    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

enum class ShortcutParseError {
    Empty,         // no tokens at all
    UnknownToken,  // a token that is neither a modifier nor a key name
    NoKey,         // modifiers only
    TwoKeys,       // more than one key
};

// Parses an accelerator text: tokens joined by "+", modifiers "Control" (or "Ctrl"),
// "Alt" and "Shift", then one key code name (KeyA, Digit7, Numpad5, F13, PageUp, …).
// Names match without regard to ASCII case; a repeated modifier is no error.
base::Result<Shortcut, ShortcutParseError> parse_shortcut(std::string_view text);

// The canonical accelerator text, e.g. "Control+Alt+Shift+KeyA".
std::string shortcut_text(const Shortcut& shortcut);

// The key code name ("KeyA", "Numpad5", "PageDown"), or none for a value outside the set.
std::optional<std::string_view> key_code_name(KeyCode key);

enum class ShortcutState { Pressed, Released };

enum class ShortcutErrorKind {
    InUse,        // another program holds the combination
    NoSuchKey,    // the keyboard map has no key for it
    Unavailable,  // no display connection or no global-hotkey support
};

struct ShortcutError {
    ShortcutErrorKind kind = ShortcutErrorKind::Unavailable;
    std::string message;

    friend bool operator==(const ShortcutError&, const ShortcutError&) = default;
};

// The press handler; always called on the event-loop thread. A key held down reports
// one Pressed (auto-repeat is swallowed) and one Released.
using ShortcutHandler = std::function<void(const Shortcut& shortcut, ShortcutState state)>;

// register_shortcut and unregister_all_shortcuts may be called from any thread except
// while the event loop is blocked waiting for that very call.
class GlobalShortcuts {
  public:
    GlobalShortcuts() = default;
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;
    virtual ~GlobalShortcuts() = default;

    // Registering a shortcut this program already holds succeeds and changes nothing.
    base::Result<void, ShortcutError> register_shortcut(const Shortcut& shortcut);

    base::Result<void, ShortcutError> unregister_all_shortcuts();

    // Replaces the press handler; an empty handler drops presses.
    void set_shortcut_handler(ShortcutHandler handler);

  protected:
    virtual base::Result<void, ShortcutError> register_shortcut_impl(const Shortcut& shortcut) = 0;
    virtual base::Result<void, ShortcutError> unregister_all_shortcuts_impl() = 0;

    // Called by backends on the event-loop thread for every press and release.
    void deliver_shortcut_event(const Shortcut& shortcut, ShortcutState state) const;

  private:
    mutable std::mutex m_handler_mutex;
    ShortcutHandler m_handler;
};

}  // namespace quorvanta::platform
