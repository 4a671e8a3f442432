/*
 * Reads hotkey text such as "shift + ctrl + f5" into a canonical combo ("Ctrl+Shift+F5") and turns
 * combos into shortcut text. It also builds the binding list and checks the settings. combo_tokens
 * splits on '+'. parse_hotkey sorts the tokens into modifiers and exactly one key through
 * key_name, and requires Ctrl or Alt unless the key may stand alone. It writes the modifiers in a
 * fixed order, then refuses reserved combos. validate rewrites the saved texts into that canonical
 * form and reports errors. bindings_for drops invalid entries silently and keeps the first binding
 * per combo.
 */
#include <algorithm>
#include <array>
#include <utility>

#include <quorvanta/base/text.hpp>
#include <quorvanta/core/hotkeys.hpp>

namespace quorvanta::core {

namespace {

using base::is_ascii_digit;
using base::Unexpected;

bool is_ascii_upper(char c) {
    return c >= 'A' && c <= 'Z';
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

struct NamedKey {
    std::string_view word;
    std::string_view key;
};

// Several spellings name one key, e.g. "PGUP" and "PAGEUP" both give "PageUp".
constexpr std::array k_named_keys = {
    NamedKey{"HOME", "Home"},         NamedKey{"END", "End"},       NamedKey{"INS", "Insert"},
    NamedKey{"INSERT", "Insert"},     NamedKey{"DEL", "Delete"},    NamedKey{"DELETE", "Delete"},
    NamedKey{"PGUP", "PageUp"},       NamedKey{"PAGEUP", "PageUp"}, NamedKey{"PGDN", "PageDown"},
    NamedKey{"PAGEDOWN", "PageDown"}, NamedKey{"PAUSE", "Pause"},
};

constexpr std::array<std::string_view, 5> k_windows_key_words = {"WIN", "CMD", "META", "SUPER",
                                                                 "COMMAND"};

// The key a token names (given as its ASCII upper-case copy), or none.
std::optional<std::string> key_name(std::string_view upper) {
    // A single letter or digit is the key itself, so "a" (passed as "A") gives "A".
    if (upper.size() == 1 && (is_ascii_upper(upper[0]) || is_ascii_digit(upper[0]))) {
        return std::string(upper);
    }
    if (upper.starts_with('F')) {
        const std::string_view number = upper.substr(1);
        // all_digits rejects an empty rest first, so "F" alone fails before number[0] is read.
        // "F05" is refused by its leading zero, and "F25" by the range check. "F12" gives 12 and
        // is accepted.
        if (all_digits(number) && number[0] != '0' && number.size() <= 2) {
            const int value =
                number.size() == 1 ? number[0] - '0' : (number[0] - '0') * 10 + (number[1] - '0');
            if (value >= 1 && value <= 24) {
                return "F" + std::string(number);
            }
        }
    }
    // "NUMPAD7" and "NUM7" both give "Num7". "NUM10" is refused, since only one digit may follow.
    for (std::string_view prefix : {std::string_view("NUMPAD"), std::string_view("NUM")}) {
        if (upper.starts_with(prefix)) {
            const std::string_view rest = upper.substr(prefix.size());
            if (rest.size() == 1 && is_ascii_digit(rest[0])) {
                return "Num" + std::string(rest);
            }
        }
    }
    for (const NamedKey& named : k_named_keys) {
        if (upper == named.word) {
            return std::string(named.key);
        }
    }
    return std::nullopt;
}

// Keys that may go without Ctrl or Alt: they are not used while typing or playing.
bool is_standalone_key(std::string_view key) {
    // Only Pause and F13 to F24 may stand alone. F10 to F12 also have three characters, but their
    // values 10 to 12 fall below 13.
    if (key == "Pause") {
        return true;
    }
    if (key.size() == 3 && key[0] == 'F' && is_ascii_digit(key[1]) && is_ascii_digit(key[2])) {
        const int value = (key[1] - '0') * 10 + (key[2] - '0');
        return value >= 13 && value <= 24;
    }
    return false;
}

bool is_blank(std::string_view text) {
    return base::trim_text(text).empty();
}

}  // namespace

std::string hotkey_error_text(const HotkeyError& error) {
    // Only Unsupported and Reserved put the detail into the text.
    switch (error.kind) {
        case HotkeyError::Empty:
            return "Press a key combination.";
        case HotkeyError::Unsupported:
            return error.detail + " can't be used as a hotkey.";
        case HotkeyError::NeedsCtrlOrAlt:
            return "Hold Ctrl or Alt with that key, so it doesn't fire while you type or play.";
        case HotkeyError::OneKey:
            return "Use one key with Ctrl, Alt or Shift.";
        case HotkeyError::Reserved:
            return error.detail + " is used by Windows and other programs. Add Shift or Alt.";
    }
    // Reached only for a kind outside the listed ones, and gives empty text.
    return {};
}

std::vector<std::string> combo_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    // Looping while start <= size also reads the piece after the last '+'. Empty pieces are
    // dropped, so "Ctrl++A" gives ["Ctrl", "A"] and "+" gives no tokens. Trace of "Ctrl + A": '+'
    // is at 5, so the first piece is "Ctrl " trimmed to "Ctrl". The next piece starts at 6 and has
    // no '+', so " A" is trimmed to "A". start then becomes 9, past the size of 8, and the loop
    // ends.
    while (start <= text.size()) {
        std::size_t end = text.find('+', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view piece = base::trim_text(text.substr(start, end - start));
        if (!piece.empty()) {
            tokens.emplace_back(piece);
        }
        start = end + 1;
    }
    return tokens;
}

base::Result<std::string, HotkeyError> parse_hotkey(std::string_view text) {
    const std::vector<std::string> tokens = combo_tokens(text);
    if (tokens.empty()) {
        return Unexpected(HotkeyError{HotkeyError::Empty, {}});
    }
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    std::optional<std::string> key;
    for (const std::string& token : tokens) {
        const std::string upper = base::ascii_upper(token);
        // Repeated modifiers are harmless: "Ctrl+ctrl+A" gives "Ctrl+A".
        if (upper == "CTRL" || upper == "CONTROL") {
            ctrl = true;
            continue;
        }
        if (upper == "ALT" || upper == "OPTION") {
            alt = true;
            continue;
        }
        if (upper == "SHIFT") {
            shift = true;
            continue;
        }
        // The Windows key is refused even after a key was already seen.
        if (std::find(k_windows_key_words.begin(), k_windows_key_words.end(), upper) !=
            k_windows_key_words.end()) {
            return Unexpected(HotkeyError{HotkeyError::Unsupported, "The Windows key"});
        }
        // A second non-modifier is refused before it is looked at, word or not.
        if (key) {
            return Unexpected(HotkeyError{HotkeyError::OneKey, {}});
        }
        key = key_name(upper);
        if (!key) {
            // The error quotes the token as typed, not its upper-case copy.
            return Unexpected(HotkeyError{HotkeyError::Unsupported, token});
        }
    }
    // Modifiers alone, such as "Ctrl+Shift", end here.
    if (!key) {
        return Unexpected(HotkeyError{HotkeyError::OneKey, {}});
    }
    // "Shift+A" is refused, while "F13" and "Shift+Pause" pass.
    if (!ctrl && !alt && !is_standalone_key(*key)) {
        return Unexpected(HotkeyError{HotkeyError::NeedsCtrlOrAlt, {}});
    }
    std::string combo;
    // The fixed order Ctrl, Alt, Shift makes "a+shift+ctrl" and "Ctrl+Shift+A" the same string.
    // bindings_for and validate find duplicates by comparing these strings.
    for (auto [set, name] :
         {std::pair{ctrl, "Ctrl+"}, std::pair{alt, "Alt+"}, std::pair{shift, "Shift+"}}) {
        if (set) {
            combo += name;
        }
    }
    combo += *key;
    // The reserved list is checked against the canonical form, so any spelling of a reserved combo
    // is caught.
    if (std::find(std::begin(k_reserved_combos), std::end(k_reserved_combos), combo) !=
        std::end(k_reserved_combos)) {
        return Unexpected(HotkeyError{HotkeyError::Reserved, combo});
    }
    return combo;
}

// "A" becomes "KeyA", "5" becomes "Digit5", "Ctrl" becomes "Control" and "Num5" becomes "Numpad5".
// Other tokens such as "Alt", "F5" and "PageUp" pass unchanged.
std::string shortcut_token_name(std::string_view token) {
    if (token.size() == 1 && is_ascii_upper(token[0])) {
        return "Key" + std::string(token);
    }
    if (token.size() == 1 && is_ascii_digit(token[0])) {
        return "Digit" + std::string(token);
    }
    if (token == "Ctrl") {
        return "Control";
    }
    if (token.starts_with("Num")) {
        return "Numpad" + std::string(token.substr(3));
    }
    return std::string(token);
}

// Splits on '+' without trimming, so it expects a canonical combo: "Ctrl+Shift+5" gives
// "Control+Shift+Digit5". When no '+' is left, end is npos and the substring takes the rest.
std::string to_shortcut_text(std::string_view combo) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = combo.find('+', start);
        out += shortcut_token_name(combo.substr(start, end - start));
        if (end == std::string_view::npos) {
            break;
        }
        out += '+';
        start = end + 1;
    }
    return out;
}

// An absent or unparsable combo adds no binding and reports nothing. A parsed one is stored in
// canonical form.
void push_binding(std::vector<HotkeyBinding>& bindings, const std::optional<std::string>& combo,
                  HotkeyAction action) {
    if (!combo) {
        return;
    }
    auto parsed = parse_hotkey(*combo);
    if (parsed) {
        bindings.push_back({std::move(*parsed), std::move(action)});
    }
}

std::vector<HotkeyBinding> bindings_for(const Settings& settings,
                                        const std::optional<std::string>& community) {
    std::vector<HotkeyBinding> bindings;
    push_binding(bindings, settings.panic, HotkeyAction::panic());
    push_binding(bindings, settings.focus, HotkeyAction::focus());
    if (community) {
        if (auto found = settings.statuses.find(*community); found != settings.statuses.end()) {
            const std::vector<StatusKey>& keys = found->second;
            // The cap is applied before parsing, so an invalid entry among the first
            // k_max_status_hotkeys still uses up a slot.
            const std::size_t count = std::min(keys.size(), k_max_status_hotkeys);
            for (std::size_t i = 0; i < count; ++i) {
                push_binding(bindings, keys[i].combo, HotkeyAction::status(keys[i].status_id));
            }
        }
    }
    // The first binding of a combo wins, so panic beats focus and focus beats any status.
    std::vector<HotkeyBinding> unique;
    for (HotkeyBinding& binding : bindings) {
        const bool taken = std::any_of(unique.begin(), unique.end(), [&](const HotkeyBinding& b) {
            return b.combo == binding.combo;
        });
        if (!taken) {
            unique.push_back(std::move(binding));
        }
    }
    return unique;
}

// A blank combo becomes absent, and a valid one is replaced by its canonical form. An invalid one
// stays as typed, with a "Label: reason" error.
void validate_optional_hotkey(std::string_view label, std::optional<std::string>& combo,
                              std::vector<std::string>& errors) {
    if (!combo) {
        return;
    }
    if (is_blank(*combo)) {
        combo.reset();
        return;
    }
    auto parsed = parse_hotkey(*combo);
    if (parsed) {
        *combo = std::move(*parsed);
    } else {
        errors.push_back(std::string(label) + ": " + hotkey_error_text(parsed.error()));
    }
}

// Changes `settings` in place and returns every error found. Only the given community's status
// hotkeys are checked.
std::vector<std::string> validate(Settings& settings, const std::optional<std::string>& community) {
    std::vector<std::string> errors;
    validate_optional_hotkey("Panic", settings.panic, errors);
    validate_optional_hotkey("Bring to front", settings.focus, errors);

    std::vector<std::string> in_use;
    if (settings.panic) {
        in_use.push_back(*settings.panic);
    }
    if (settings.focus) {
        in_use.push_back(*settings.focus);
    }

    if (community) {
        if (auto found = settings.statuses.find(*community); found != settings.statuses.end()) {
            std::vector<StatusKey>& keys = found->second;
            // Entries without a status id, or with a blank combo, are removed from the settings,
            // not only skipped.
            std::erase_if(keys, [](const StatusKey& key) {
                return key.status_id.empty() || is_blank(key.combo);
            });
            if (keys.size() > k_max_status_hotkeys) {
                errors.push_back("At most " + std::to_string(k_max_status_hotkeys) +
                                 " status hotkeys.");
                // The entries past the limit are dropped from the settings as well as reported.
                keys.resize(k_max_status_hotkeys);
            }
            for (StatusKey& key : keys) {
                auto parsed = parse_hotkey(key.combo);
                if (parsed) {
                    key.combo = std::move(*parsed);
                    in_use.push_back(key.combo);
                } else {
                    errors.push_back("Status hotkey: " + hotkey_error_text(parsed.error()));
                }
            }
        }
    }

    // Only combos that parsed are compared, since invalid ones never reach in_use. A panic of
    // "Ctrl+F1" and a status typed "ctrl + f1" give "Ctrl+F1 is used twice." A combo used three
    // times gives two such lines.
    for (std::size_t i = 0; i < in_use.size(); ++i) {
        if (std::find(in_use.begin(), in_use.begin() + static_cast<std::ptrdiff_t>(i), in_use[i]) !=
            in_use.begin() + static_cast<std::ptrdiff_t>(i)) {
            errors.push_back(in_use[i] + " is used twice.");
        }
    }
    return errors;
}

}  // namespace quorvanta::core
