#include <quorvanta/app/config.hpp>
#include <quorvanta/app/device.hpp>
#include <quorvanta/app/lib.hpp>
#include <quorvanta/base/text.hpp>

namespace quorvanta::app {

namespace {

constexpr std::size_t k_device_label_chars = 100;
constexpr std::size_t k_os_label_chars = 100;
constexpr std::size_t k_version_label_chars = 20;
constexpr std::uint32_t k_first_windows_11_build = 22000;

}  // namespace

std::string device_label(const std::optional<std::string>& computer_name) {
    std::string_view name;
    // A name that is not valid Unicode is dropped whole, never repaired.
    if (computer_name && base::is_valid_utf8(*computer_name)) {
        name = base::trim_text(*computer_name);
    }
    if (name.empty()) {
        return "Windows PC";
    }
    return std::string(base::truncate_chars(name, k_device_label_chars));
}

std::string os_label(const platform::OsDescription& description) {
    std::string text;
    if (description.type == platform::OsType::Unknown) {
        text = "windows";
    } else if (description.type == platform::OsType::Windows && description.version &&
               description.version->major == 10) {
        text = description.version->build >= k_first_windows_11_build ? "Windows 11" : "Windows 10";
    } else {
        text = platform::os_description_text(description);
    }
    // The system's texts may hold any bytes (an os-release NAME in Latin-1): repaired
    // first, so the label is UTF-8 and its characters are counted as sent.
    text = base::to_valid_utf8(text);
    return std::string(base::truncate_chars(text, k_os_label_chars));
}

std::string app_version_label(const base::Version& version) {
    return std::string(base::truncate_chars(base::format_version(version), k_version_label_chars));
}

std::string device_label(const platform::AppHandle& app) {
    const auto& system = platform_services(app).system;
    return device_label(system ? system->computer_name() : std::nullopt);
}

std::string os_label(const platform::AppHandle& app) {
    const auto& system = platform_services(app).system;
    return os_label(system ? system->os_description() : platform::OsDescription{});
}

std::string app_version_label(const platform::AppHandle& app) {
    return app_version_label(app_context(app).package.version);
}

}  // namespace quorvanta::app
