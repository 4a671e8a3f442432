// Feeds arbitrary bytes to the minisign key and signature readers (as file text and
// as base64) and to the package recognition; nothing made up may verify.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include <quorvanta/core/updates/minisign.hpp>
#include <quorvanta/core/updates/package.hpp>

namespace updates = quorvanta::core::updates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::span<const std::uint8_t> bytes(data, size);

    auto key = updates::parse_public_key_file(text);
    auto signature = updates::parse_signature_file(text);
    (void)updates::decode_public_key(text);
    (void)updates::decode_signature(text);
    (void)updates::signed_version(text);
    if (key && signature && updates::verify_signature(*key, *signature, bytes)) {
        // A forged signature over the input itself cannot verify.
        std::abort();
    }

    (void)updates::extract_windows_installer(bytes);
    (void)updates::extract_linux_appimage(bytes);
    return 0;
}
