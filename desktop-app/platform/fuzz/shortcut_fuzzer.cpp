// Accelerator texts: any text either fails to parse or gives a shortcut whose canonical
// text parses back to the same shortcut and id.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <quorvanta/platform/global_shortcuts.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto shortcut = quorvanta::platform::parse_shortcut(text);
    if (shortcut) {
        const auto again = quorvanta::platform::parse_shortcut(shortcut_text(*shortcut));
        if (!again || !(*again == *shortcut) || again->id() != shortcut->id()) {
            std::abort();
        }
    }
    return 0;
}
