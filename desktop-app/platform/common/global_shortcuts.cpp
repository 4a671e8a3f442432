/*
 * Turns shortcut texts such as "Control+Shift+KeyA" into a Shortcut made of modifier bits and a
 * KeyCode, names key codes back and writes shortcuts out as text. GlobalShortcuts checks a
 * shortcut before handing it to register_shortcut_impl. It also keeps one event handler under a
 * mutex, which deliver_shortcut_event reads for each event.
 */
#include <array>
#include <utility>

#include <quorvanta/base/text.hpp>
#include <quorvanta/platform/global_shortcuts.hpp>

namespace quorvanta::platform {
namespace {

struct NamedKey {
    std::string_view name;
    KeyCode code;
};

constexpr std::array<NamedKey, 7> k_named_keys = {{
    {"Home", KeyCode::Home},
    {"End", KeyCode::End},
    {"Insert", KeyCode::Insert},
    {"Delete", KeyCode::Delete},
    {"PageUp", KeyCode::PageUp},
    {"PageDown", KeyCode::PageDown},
    {"Pause", KeyCode::Pause},
}};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           base::ascii_equals_ignore_case(text.substr(0, prefix.size()), prefix);
}

// Digit0 is taken apart from the run that starts at Digit1, so '5' gives Digit1 + 4; numpad_code
// below works the same way.
KeyCode digit_code(char digit) {
    return digit == '0' ? KeyCode::Digit0
                        : static_cast<KeyCode>(static_cast<int>(KeyCode::Digit1) + (digit - '1'));
}

KeyCode numpad_code(char digit) {
    return digit == '0' ? KeyCode::Numpad0
                        : static_cast<KeyCode>(static_cast<int>(KeyCode::Numpad1) + (digit - '1'));
}

// F1 to F12 and F13 to F24 are two separate runs of codes, so F15 is F13 + 2; 0 and numbers past
// 24 have no key.
std::optional<KeyCode> function_key(int number) {
    if (number >= 1 && number <= 12) {
        return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + number - 1);
    }
    if (number >= 13 && number <= 24) {
        return static_cast<KeyCode>(static_cast<int>(KeyCode::F13) + number - 13);
    }
    return std::nullopt;
}

std::optional<KeyCode> parse_key(std::string_view token) {
    // A letter key is exactly "Key" plus one letter, in any case, so "keyq" gives KeyQ, while
    // "KeyQQ" falls through to the named keys and fails.
    if (token.size() == 4 && starts_with_ignoring_case(token, "Key")) {
        const char letter = base::ascii_upper(token[3]);
        if (letter >= 'A' && letter <= 'Z') {
            return static_cast<KeyCode>(static_cast<int>(KeyCode::KeyA) + (letter - 'A'));
        }
        return std::nullopt;
    }
    if (token.size() == 6 && starts_with_ignoring_case(token, "Digit") &&
        base::is_ascii_digit(token[5])) {
        return digit_code(token[5]);
    }
    if (token.size() == 7 && starts_with_ignoring_case(token, "Numpad") &&
        base::is_ascii_digit(token[6])) {
        return numpad_code(token[6]);
    }
    // Takes two or three characters with no leading zero: "F5" and "f12" parse, "F05" and "F0" do
    // not, and "F99" reaches function_key and fails there.
    if ((token.size() == 2 || token.size() == 3) && base::ascii_upper(token[0]) == 'F' &&
        token[1] != '0') {
        int number = 0;
        for (char c : token.substr(1)) {
            if (!base::is_ascii_digit(c)) {
                return std::nullopt;
            }
            number = number * 10 + (c - '0');
        }
        return function_key(number);
    }
    for (const auto& named : k_named_keys) {
        if (base::ascii_equals_ignore_case(token, named.name)) {
            return named.code;
        }
    }
    return std::nullopt;
}

// Only Control (or Ctrl), Alt and Shift are modifiers here.
std::optional<std::uint8_t> parse_modifier(std::string_view token) {
    if (base::ascii_equals_ignore_case(token, "Control") ||
        base::ascii_equals_ignore_case(token, "Ctrl")) {
        return k_modifier_control;
    }
    if (base::ascii_equals_ignore_case(token, "Alt")) {
        return k_modifier_alt;
    }
    if (base::ascii_equals_ignore_case(token, "Shift")) {
        return k_modifier_shift;
    }
    return std::nullopt;
}

}  // namespace

// Tokens may come in any order, modifiers after the key included, and a repeated modifier just
// sets its bit again, so "shift+F5+ctrl" gives Control and Shift with F5. An empty token, as in
// "Control++", matches nothing and fails as UnknownToken, and "Control+Alt" fails as NoKey.
base::Result<Shortcut, ShortcutParseError> parse_shortcut(std::string_view text) {
    if (text.empty()) {
        return base::Unexpected(ShortcutParseError::Empty);
    }
    Shortcut shortcut;
    bool have_key = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t plus = text.find('+', start);
        const std::size_t end = plus == std::string_view::npos ? text.size() : plus;
        const std::string_view token = text.substr(start, end - start);
        if (const auto modifier = parse_modifier(token)) {
            shortcut.modifiers |= *modifier;
        } else if (const auto key = parse_key(token)) {
            if (have_key) {
                return base::Unexpected(ShortcutParseError::TwoKeys);
            }
            shortcut.key = *key;
            have_key = true;
        } else {
            return base::Unexpected(ShortcutParseError::UnknownToken);
        }
        start = end + 1;
    }
    if (!have_key) {
        return base::Unexpected(ShortcutParseError::NoKey);
    }
    return shortcut;
}

std::optional<std::string_view> key_code_name(KeyCode key) {
    static constexpr std::array<std::string_view, 26> k_letters = {
        "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI",
        "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
        "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
    static constexpr std::array<std::string_view, 10> k_digits = {
        "Digit1", "Digit2", "Digit3", "Digit4", "Digit5",
        "Digit6", "Digit7", "Digit8", "Digit9", "Digit0"};
    static constexpr std::array<std::string_view, 10> k_numpad = {
        "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5",
        "Numpad6", "Numpad7", "Numpad8", "Numpad9", "Numpad0"};
    static constexpr std::array<std::string_view, 24> k_functions = {
        "F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",  "F10", "F11", "F12",
        "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};
    const int value = static_cast<int>(key);
    const auto in = [value](KeyCode first, KeyCode last) {
        return value >= static_cast<int>(first) && value <= static_cast<int>(last);
    };
    if (in(KeyCode::KeyA, KeyCode::KeyZ)) {
        return k_letters[static_cast<std::size_t>(value - static_cast<int>(KeyCode::KeyA))];
    }
    // Digit0 ends the digit run, matching the order of k_digits (1 to 9, then 0).
    if (in(KeyCode::Digit1, KeyCode::Digit0)) {
        return k_digits[static_cast<std::size_t>(value - static_cast<int>(KeyCode::Digit1))];
    }
    if (in(KeyCode::Numpad1, KeyCode::Numpad0)) {
        return k_numpad[static_cast<std::size_t>(value - static_cast<int>(KeyCode::Numpad1))];
    }
    if (in(KeyCode::F1, KeyCode::F12)) {
        return k_functions[static_cast<std::size_t>(value - static_cast<int>(KeyCode::F1))];
    }
    // F13 to F24 sit at indexes 12 to 23 in k_functions: F15 gives 2 + 12 = 14, the text "F15".
    if (in(KeyCode::F13, KeyCode::F24)) {
        return k_functions[static_cast<std::size_t>(value - static_cast<int>(KeyCode::F13) + 12)];
    }
    for (const auto& named : k_named_keys) {
        if (named.code == key) {
            return named.name;
        }
    }
    return std::nullopt;
}

// Modifiers are written in a fixed order whatever order they were parsed in, so "Shift+ctrl+keyb"
// comes back as "Control+Shift+KeyB"; a key with no name is written as "Unidentified".
std::string shortcut_text(const Shortcut& shortcut) {
    std::string text;
    const auto add = [&text](std::string_view token) {
        if (!text.empty()) {
            text += '+';
        }
        text += token;
    };
    if (shortcut.modifiers & k_modifier_control) {
        add("Control");
    }
    if (shortcut.modifiers & k_modifier_alt) {
        add("Alt");
    }
    if (shortcut.modifiers & k_modifier_shift) {
        add("Shift");
    }
    add(key_code_name(shortcut.key).value_or("Unidentified"));
    return text;
}

base::Result<void, ShortcutError> GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
    // A key without a name, or any modifier bit besides the three known ones, is refused before
    // the backend sees it; both cases report NoSuchKey.
    if (!key_code_name(shortcut.key) ||
        (shortcut.modifiers & ~(k_modifier_control | k_modifier_alt | k_modifier_shift)) != 0) {
        return base::Unexpected(
            ShortcutError{ShortcutErrorKind::NoSuchKey, "The shortcut names no known key."});
    }
    return register_shortcut_impl(shortcut);
}

base::Result<void, ShortcutError> GlobalShortcuts::unregister_all_shortcuts() {
    return unregister_all_shortcuts_impl();
}

void GlobalShortcuts::set_shortcut_handler(ShortcutHandler handler) {
    std::lock_guard lock(m_handler_mutex);
    m_handler = std::move(handler);
}

void GlobalShortcuts::deliver_shortcut_event(const Shortcut& shortcut, ShortcutState state) const {
    ShortcutHandler handler;
    {
        std::lock_guard lock(m_handler_mutex);
        // The handler is copied under the lock and called after the lock is released, so a running
        // handler does not hold the lock against set_shortcut_handler.
        handler = m_handler;
    }
    if (handler) {
        handler(shortcut, state);
    }
}

}  // namespace quorvanta::platform
