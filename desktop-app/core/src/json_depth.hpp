#pragma once

#include <cstddef>
#include <limits>

namespace quorvanta::core::detail {

// Records skip unknown members whatever they hold, however deeply nested: the strict reader
// is iterative, so depth costs memory in proportion to the text and nothing more.
inline constexpr std::size_t k_any_json_depth = std::numeric_limits<std::size_t>::max();

}  // namespace quorvanta::core::detail
