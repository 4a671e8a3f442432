// Menu accelerator texts.

#include "accelerator.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <quorvanta/base/text.hpp>

namespace quorvanta::platform {

// Splits on "+" and checks each token in turn: modifiers set their flag, so repeats are harmless,
// and the first other token becomes the key, after which any further token fails. For example
// "ctrl+Shift+pageup" gives control and shift with key "PageUp", while "a+Ctrl" fails because a
// token follows the key.
std::optional<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator accelerator;
    bool have_key = false;
    std::size_t start = 0;
    // The loop also runs when start equals the size, so a trailing "+" yields a final empty token
    // that is rejected; an empty text fails the same way.
    while (start <= text.size()) {
        std::size_t end = text.find('+', start);
        // "Ctrl++" names the plus key: an empty token right before the end.
        if (end == start && end + 1 == text.size()) {
            end = text.size();
        }
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view token = text.substr(start, end - start);
        if (token.empty() || have_key) {
            return std::nullopt;
        }
        const std::string lower = base::ascii_lower(token);
        if (lower == "ctrl" || lower == "control" || lower == "cmdorctrl" ||
            lower == "commandorcontrol") {
            accelerator.control = true;
        } else if (lower == "alt" || lower == "option") {
            accelerator.alt = true;
        } else if (lower == "shift") {
            accelerator.shift = true;
        } else if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command") {
            accelerator.super = true;
        } else {
            if (token.size() == 1) {
                // A visible ASCII character.
                const char c = token[0];
                if (c <= ' ' || c > '~') {
                    return std::nullopt;
                }
                // Letters are stored upper-case, so "a" and "A" give the same key "A".
                accelerator.key = std::string(1, base::ascii_upper(c));
            } else {
                static const std::set<std::string> k_named = {
                    "plus",   "space", "tab",    "backspace", "delete", "insert",
                    "return", "enter", "up",     "down",      "left",   "right",
                    "home",   "end",   "pageup", "pagedown",  "escape", "esc"};
                const bool function_key =
                    lower.size() >= 2 && lower[0] == 'f' &&
                    std::all_of(lower.begin() + 1, lower.end(), base::is_ascii_digit);
                if (function_key) {
                    const int number = std::atoi(lower.c_str() + 1);
                    // Rejects numbers outside 1..24 and a leading zero, so "F5" passes but "F05",
                    // "F0" and "F25" fail.
                    if (number < 1 || number > 24 || lower[1] == '0') {
                        return std::nullopt;
                    }
                    accelerator.key = "F" + std::to_string(number);
                } else if (k_named.contains(lower)) {
                    // Named keys get their first letter upper-cased, then four spellings are fixed
                    // up: "pageup" becomes "PageUp", "pagedown" "PageDown", "esc" "Escape" and
                    // "enter" "Return".
                    std::string name = lower;
                    name[0] = base::ascii_upper(name[0]);
                    if (name == "Pageup")
                        name = "PageUp";
                    if (name == "Pagedown")
                        name = "PageDown";
                    if (name == "Esc")
                        name = "Escape";
                    if (name == "Enter")
                        name = "Return";
                    accelerator.key = name;
                } else {
                    return std::nullopt;
                }
            }
            have_key = true;
        }
        start = end + 1;
    }
    if (!have_key) {
        return std::nullopt;
    }
    return accelerator;
}

}  // namespace quorvanta::platform
