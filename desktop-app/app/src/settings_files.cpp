#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include <quorvanta/app/hotkeys.hpp>

namespace quorvanta::app {

namespace {

constexpr const char* k_settings_file = "hotkeys.json";
constexpr const char* k_community_file = "community.json";

std::optional<std::string> read_config_bytes(const platform::AppHandle& app, const char* name) {
    auto folder = app.user_config_folder();
    if (!folder) {
        return std::nullopt;
    }
    std::ifstream in(*folder / name, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return std::move(bytes).str();
}

// Creates the folder when needed, then replaces the whole file: the text goes to a
// temporary file beside it, which is renamed over the old one only once it is written
// in full, so a full disk or an ending program never leaves a truncated file behind.
base::Result<void, std::string> write_config_text(const platform::AppHandle& app, const char* name,
                                                  const std::string& text) {
    auto folder = app.user_config_folder();
    if (!folder) {
        return base::Unexpected(folder.error().message);
    }
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) {
        return base::Unexpected(error.message());
    }
    const std::filesystem::path path = *folder / name;
    std::filesystem::path temporary = path;
    temporary += ".tmp-" + std::to_string(std::random_device{}());

    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
        return base::Unexpected("cannot create " + temporary.string());
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
        std::filesystem::remove(temporary, error);
        return base::Unexpected("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        const std::string message = "cannot replace " + path.string() + ": " + error.message();
        std::filesystem::remove(temporary, error);
        return base::Unexpected(message);
    }
    return {};
}

}  // namespace

core::Settings read_settings_file(const platform::AppHandle& app) {
    auto bytes = read_config_bytes(app, k_settings_file);
    if (!bytes) {
        return {};
    }
    auto settings = core::parse_settings_json(*bytes);
    if (!settings) {
        return {};
    }
    return std::move(settings).value();
}

base::Result<void, std::string> write_settings_file(const platform::AppHandle& app,
                                                    const core::Settings& settings) {
    return write_config_text(app, k_settings_file, core::settings_to_pretty_json(settings));
}

std::optional<std::string> read_community_file(const platform::AppHandle& app) {
    auto bytes = read_config_bytes(app, k_community_file);
    if (!bytes) {
        return std::nullopt;
    }
    auto file = core::parse_community_file_json(*bytes);
    if (!file || !file->community || file->community->empty()) {
        return std::nullopt;
    }
    return std::move(file->community);
}

base::Result<void, std::string> write_community_file(const platform::AppHandle& app,
                                                     const std::optional<std::string>& community) {
    return write_config_text(app, k_community_file,
                             core::community_file_to_json(core::CommunityFile{community}));
}

}  // namespace quorvanta::app
