// The settings and community file readers on any text; what they read, both writers give
// back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <quorvanta/core/settings.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvanta::core;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto settings = parse_settings_json(text)) {
        // Both the compact and the pretty text forms must parse back equal to the settings that
        // were read.
        for (const auto& form :
             {settings_to_compact_json(*settings), settings_to_pretty_json(*settings)}) {
            const auto again = parse_settings_json(form);
            if (!again || *again != *settings) {
                std::abort();
            }
        }
        // The JSON-value round trip is checked as well, apart from the two text forms.
        const auto value = settings_from_json(settings_to_json(*settings));
        if (!value || *value != *settings) {
            std::abort();
        }
    }
    // Runs independently of the settings check: the same text is also tried as a community file,
    // and its writer must give back an equal file.
    if (const auto file = parse_community_file_json(text)) {
        const auto again = parse_community_file_json(community_file_to_json(*file));
        if (!again || *again != *file) {
            std::abort();
        }
    }
    return 0;
}
