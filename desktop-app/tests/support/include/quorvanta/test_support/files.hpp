#pragma once

// Whole files as text, for tests and benchmarks.

#include <filesystem>
#include <string>

namespace quorvanta::test_support {

// The file's text; what could be read when reading fails part-way ("" for a missing file).
std::string read_text_file(const std::filesystem::path& path);
// Replaces the file's content with `text`, making its folder first.
void write_text_file(const std::filesystem::path& path, const std::string& text);

}  // namespace quorvanta::test_support
