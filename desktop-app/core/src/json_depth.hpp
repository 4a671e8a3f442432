#pragma once

#include <cstddef>

#include <quorvanta/base/json.hpp>

namespace quorvanta::core::detail {

// Records skip unknown members whatever they hold, but not nested without bound: building the
// skipped value can copy it recursively, so a text nested deeper than this is refused.
inline constexpr std::size_t k_record_json_depth = base::k_default_json_depth;

}  // namespace quorvanta::core::detail
