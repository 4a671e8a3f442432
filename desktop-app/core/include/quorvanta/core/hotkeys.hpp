#pragma once

// The hotkey grammar (combo texts such as "Ctrl+Alt+P"), the checking of the hotkeys a user
// wants to save, and the list of hotkeys to register for a community.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quorvanta/base/result.hpp>
#include <quorvanta/core/settings.hpp>

namespace quorvanta::core {

// Why a text is no usable combo. `detail` carries the offending word (Unsupported) or the
// normalised combo (Reserved); it is empty for the other kinds.
struct HotkeyError {
    enum Kind : std::uint8_t { Empty, Unsupported, NeedsCtrlOrAlt, OneKey, Reserved };

    Kind kind = Empty;
    std::string detail;

    friend bool operator==(const HotkeyError&, const HotkeyError&) = default;
};

// The text shown to the user for an error.
std::string hotkey_error_text(const HotkeyError& error);

// Splits at every "+", trims Unicode white space from each piece and drops empty pieces.
std::vector<std::string> combo_tokens(std::string_view text);

// Normalises a combo: modifiers in the order Ctrl, Alt, Shift, then exactly one key. Applied to
// its own result it gives the same text back.
base::Result<std::string, HotkeyError> parse_hotkey(std::string_view text);

// The combinations Windows and common programs use; a combo equal to one is refused.
inline constexpr std::string_view k_reserved_combos[] = {
    "Ctrl+A",
    "Ctrl+C",
    "Ctrl+V",
    "Ctrl+X",
    "Ctrl+Z",
    "Ctrl+Y",
    "Ctrl+S",
    "Ctrl+F",
    "Ctrl+N",
    "Ctrl+O",
    "Ctrl+P",
    "Ctrl+R",
    "Ctrl+T",
    "Ctrl+W",
    "Alt+F4",
    "Ctrl+F4",
    "Ctrl+F5",
    "Ctrl+Alt+Delete",
    "Ctrl+Shift+Delete",
};

// The accelerator name of one token of a normalised combo (KeyboardEvent code names for keys:
// "A" -> "KeyA", "7" -> "Digit7", "Num5" -> "Numpad5"; "Ctrl" -> "Control").
std::string shortcut_token_name(std::string_view token);

// The accelerator text of a normalised combo, as the global-shortcut service parses it.
std::string to_shortcut_text(std::string_view combo);

// What a registered hotkey does.
struct HotkeyAction {
    enum Kind : std::uint8_t { Panic, Focus, Status };

    Kind kind = Panic;
    std::string status_id;  // Status only

    static HotkeyAction panic() { return {Panic, {}}; }
    static HotkeyAction focus() { return {Focus, {}}; }
    static HotkeyAction status(std::string id) { return {Status, std::move(id)}; }

    friend bool operator==(const HotkeyAction&, const HotkeyAction&) = default;
};

struct HotkeyBinding {
    std::string combo;  // normalised
    HotkeyAction action;

    friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

// Status hotkeys per community.
inline constexpr std::size_t k_max_status_hotkeys = 12;

// Appends a binding when the combo is set and parses; anything else is silently left out.
void push_binding(std::vector<HotkeyBinding>& bindings, const std::optional<std::string>& combo,
                  HotkeyAction action);

// The hotkeys to register, in the order panic, focus, status hotkeys of the community (its
// first 12 entries). The first binding of each combo wins. Reports nothing: combos that do
// not parse are left out.
std::vector<HotkeyBinding> bindings_for(const Settings& settings,
                                        const std::optional<std::string>& community);

// Checks one optional combo: a blank one becomes none, a valid one is normalised in place, an
// invalid one is kept as typed and adds "<label>: <error text>" to `errors`.
void validate_optional_hotkey(std::string_view label, std::optional<std::string>& combo,
                              std::vector<std::string>& errors);

// Checks and normalises the settings a user wants to save, in place. Only the status list of
// the given community is checked (and cleaned). An empty result means they may be saved.
std::vector<std::string> validate(Settings& settings, const std::optional<std::string>& community);

}  // namespace quorvanta::core
