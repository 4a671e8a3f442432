#pragma once

#include <cstddef>
#include <limits>

namespace quorvanta::core::detail {

// Records skip unknown members whatever they hold, however deeply nested: the strict reader
// neither recurses nor copies, so depth costs memory in proportion to the text and no stack.
inline constexpr std::size_t k_record_json_depth = std::numeric_limits<std::size_t>::max();

}  // namespace quorvanta::core::detail
