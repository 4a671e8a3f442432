// os-release files: any text gives a Linux description with a name, and a version only
// together with its text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <quorvanta/platform/system_facts.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto description = quorvanta::platform::os_description_from_os_release(text);
    if (description.type_name.empty() || (description.version && !description.version_text)) {
        std::abort();
    }
    (void)quorvanta::platform::parse_os_version(text);
    (void)quorvanta::platform::os_description_text(description);
    return 0;
}
