#pragma once

// The packer's output: compressed files and script hashes (asset_pack.cpp writes
// the definitions into a generated source).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvanta::ui::embedded {

struct File {
    std::string_view key;
    const std::uint8_t* data;
    std::size_t compressed_size;
    std::size_t size;
};

extern const std::span<const File> k_files;
// settings.js, then app.js.
extern const std::array<std::string_view, 2> k_script_hashes;

}  // namespace quorvanta::ui::embedded
