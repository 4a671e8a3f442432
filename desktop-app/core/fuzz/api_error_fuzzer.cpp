// classify_api_error on any body; the first two bytes are the status.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <quorvanta/core/auth.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quorvanta::core::ApiError;
    if (size < 2) {
        return 0;
    }
    // The first two bytes form the status in big-endian order; for example, 0x01 0x91 gives 401.
    const auto status = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
    const ApiError kind = quorvanta::core::classify_api_error(status, body);
    // Any status may give Http. Revoked and Unauthorized are allowed only for 401 and Banned only
    // for 403, and a 401 must never fall back to Http.
    const bool possible =
        kind == ApiError::Http ||
        (status == 401 && (kind == ApiError::Revoked || kind == ApiError::Unauthorized)) ||
        (status == 403 && kind == ApiError::Banned);
    if (!possible || (status == 401 && kind == ApiError::Http)) {
        std::abort();
    }
    return 0;
}
