// parse_hotkey on any text: never crashes, and a combo it accepts parses back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <quorvanta/core/hotkeys.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = quorvanta::core::parse_hotkey(text);
    if (!parsed) {
        (void)quorvanta::core::hotkey_error_text(parsed.error());
        return 0;
    }
    const auto again = quorvanta::core::parse_hotkey(*parsed);
    if (!again || *again != *parsed) {
        std::abort();
    }
    (void)quorvanta::core::to_shortcut_text(*parsed);
    return 0;
}
