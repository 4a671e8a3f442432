// parse_sign_in_callback on any link; the input's first line is the expected state.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <quorvanta/core/auth.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The state is the text before the first newline; for example, "s\nlink" gives state "s".
    // Without a newline the whole input is the link and the state is empty.
    const std::size_t newline = input.find('\n');
    const std::string_view state =
        newline == std::string_view::npos ? "" : input.substr(0, newline);
    const std::string_view url =
        newline == std::string_view::npos ? input : input.substr(newline + 1);
    const auto code = quorvanta::core::parse_sign_in_callback(url, state);
    // A code may be returned only when a state was expected and the code itself is non-empty.
    if (code && (state.empty() || code->empty())) {
        std::abort();
    }
    return 0;
}
