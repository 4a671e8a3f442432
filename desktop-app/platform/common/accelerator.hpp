#pragma once

// Menu accelerator texts, checked when a menu item is made and read by the backends that
// bind them to keys.

#include <optional>
#include <string>
#include <string_view>

namespace quorvanta::platform {

// A parsed accelerator: modifiers and one key, named as "R", "7", "F5", "Delete", "Plus".
struct Accelerator {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    std::string key{};
    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Tokens joined by "+": modifiers Ctrl, Control, CmdOrCtrl, CommandOrControl, Alt, Option,
// Shift, Super, Meta (any letter case), then exactly one key.
[[nodiscard]] std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace quorvanta::platform
