// System facts of a Linux host: os-release(5), uname(2) and the host name.

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <quorvanta/platform/gtk/services_gtk.hpp>

namespace quorvanta::platform::gtk {
namespace {

// Reads the whole file as bytes. It returns nullopt only when the file cannot be opened, so an
// empty file yields "".
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class LinuxSystemFacts final : public SystemFacts {
  public:
    // The paths are tried in the order given.
    explicit LinuxSystemFacts(std::vector<std::filesystem::path> os_release_files)
        : m_os_release_files(std::move(os_release_files)) {}

    OsDescription os_description() const override {
        // The first file that can be read wins, even when its contents describe little.
        for (const auto& path : m_os_release_files) {
            if (const auto text = read_file(path)) {
                return os_description_from_os_release(*text);
            }
        }
        // With no readable file, the type is Linux and the version comes from the kernel release
        // reported by uname; if uname fails, both version fields stay empty.
        OsDescription description;
        description.type = OsType::Linux;
        description.type_name = "Linux";
        utsname names{};
        if (uname(&names) == 0) {
            description.version_text = std::string(names.release);
            description.version = parse_os_version(names.release);
        }
        return description;
    }

    std::optional<std::string> computer_name() const override {
        std::array<char, 256> buffer{};
        // Passing one byte less than the zero-initialised buffer keeps its last byte zero, so the
        // name is terminated even when truncated.
        if (gethostname(buffer.data(), buffer.size() - 1) != 0) {
            return std::nullopt;
        }
        std::string name(buffer.data());
        // The host name without its domain, like the physical DNS host name on Windows.
        if (const auto dot = name.find('.'); dot != std::string::npos) {
            name.resize(dot);
        }
        // A name that starts with a dot, such as ".local", becomes empty and gives nullopt.
        if (name.empty()) {
            return std::nullopt;
        }
        return name;
    }

  private:
    std::vector<std::filesystem::path> m_os_release_files;
};

}  // namespace

std::unique_ptr<SystemFacts> create_system_facts() {
    // os-release(5): /etc/os-release takes precedence over /usr/lib/os-release.
    return create_system_facts({"/etc/os-release", "/usr/lib/os-release"});
}

std::unique_ptr<SystemFacts> create_system_facts(
    std::vector<std::filesystem::path> os_release_files) {
    return std::make_unique<LinuxSystemFacts>(std::move(os_release_files));
}

}  // namespace quorvanta::platform::gtk
