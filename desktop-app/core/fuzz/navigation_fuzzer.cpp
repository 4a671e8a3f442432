// The navigation rules on any address text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/core/navigation.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvanta::core;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Static, so the origin list is built once per process rather than once for each input.
    static const std::vector<std::string> origins = {"quorvanta-app://localhost",
                                                     "http://quorvanta-app.localhost"};
    const NavDecision decision = classify_navigation(text, origins);
    // A Community decision must carry a slug that community_slug accepts again when it is written
    // back as a /c/ path.
    if (decision.kind == NavDecision::Community && !community_slug("/c/" + decision.slug)) {
        std::abort();
    }
    // The program's own pages are always allowed.
    if (is_app_url(text, origins) && decision.kind != NavDecision::Allow) {
        std::abort();
    }
    (void)signed_out_message(text);
    (void)community_slug(text);
    return 0;
}
