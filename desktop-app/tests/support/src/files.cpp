#include <fstream>

#include <quorvanta/test_support/files.hpp>

namespace quorvanta::test_support {

namespace fs = std::filesystem;

std::string read_text_file(const fs::path& path) {
    // Through read(), which turns a failing read (a /proc file of a process that has just
    // ended: ESRCH) into the stream's state; the buffer's iterators would throw it instead.
    std::ifstream file(path, std::ios::binary);
    std::string text;
    char buffer[4096];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
    }
    return text;
}

void write_text_file(const fs::path& path, const std::string& text) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace quorvanta::test_support
