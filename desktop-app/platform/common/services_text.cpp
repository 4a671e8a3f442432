/*
 * Counts the UTF-16 code units a UTF-8 text needs, giving none at the first ill-formed sequence.
 */
#include "services_text.hpp"

namespace quorvanta::platform::detail {

std::optional<std::size_t> utf16_length(std::string_view text) {
    std::size_t units = 0;
    while (!text.empty()) {
        const base::Utf8Step step = base::decode_utf8_step(text);
        if (!step.valid) {
            return std::nullopt;
        }
        // Code points from U+10000 up need a surrogate pair.
        units += step.code_point >= 0x10000 ? 2 : 1;
        text.remove_prefix(step.length);
    }
    return units;
}

}  // namespace quorvanta::platform::detail
