// Feeds arbitrary bytes to the release manifest reader and to the endpoint loop; a
// manifest it accepts must give a consistent update choice.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <quorvanta/core/updates/check.hpp>
#include <quorvanta/core/updates/installer.hpp>
#include <quorvanta/core/updates/manifest.hpp>

namespace updates = quorvanta::core::updates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    auto manifest = updates::read_release_manifest_text(body);
    if (manifest) {
        // value() throws if the text does not parse. The literal is fixed, so every choice is made
        // against the same running version.
        const auto running = quorvanta::base::parse_version("0.2.0").value();
        const auto names = updates::update_target_names(updates::k_windows_nsis_target);
        auto chosen = updates::choose_update(*manifest, running, names);
        // Whenever the choice holds an update, that update must carry a download address.
        if (chosen && chosen->has_value() && (*chosen)->download_url.empty()) {
            std::abort();
        }
    }
    // These results are ignored; the calls only have to survive arbitrary text.
    updates::is_rfc3339_date_time(body);
    (void)updates::replace_endpoint_placeholders(body, {"1.0.0+b", "windows", "x86_64", "nsis"});

    updates::ManifestSearch search({"https://a.example/", "https://b.example/"},
                                   {"0.2.0", "windows", "x86_64", "nsis"});
    // Every request gets status 200 and the same fuzzed body, so each of the two endpoints sees
    // the input. The loop ends once next_request returns nothing.
    while (auto url = search.next_request()) {
        search.on_response(200, body);
    }
    // Once requests run out, the search must report itself finished, whatever the body held.
    if (!search.finished()) {
        std::abort();
    }
    return 0;
}
