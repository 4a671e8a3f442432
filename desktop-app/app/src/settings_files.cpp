#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/platform/file_replace.hpp>

namespace quorvanta::app {

namespace {

constexpr const char* k_settings_file = "hotkeys.json";
constexpr const char* k_community_file = "community.json";

// The bytes of a settings file. Only a regular file (after its links) is read: a named
// pipe would block the read until a writer came, a device might never end it, so either
// reads as no file at once.
std::optional<std::string> read_config_bytes(const platform::AppHandle& app, const char* name) {
    auto folder = app.user_config_folder();
    if (!folder) {
        return std::nullopt;
    }
    return platform::read_regular_file(*folder / name);
}

constexpr std::string_view k_temporary_mark = ".tmp-";
constexpr auto k_stale_temporary_age = std::chrono::hours(24);

// A temporary name the program itself made: "<file>.tmp-" and then letters or digits.
bool is_own_temporary(std::string_view name) {
    for (std::string_view file :
         {std::string_view(k_settings_file), std::string_view(k_community_file)}) {
        if (name.size() <= file.size() + k_temporary_mark.size() || !name.starts_with(file) ||
            name.substr(file.size(), k_temporary_mark.size()) != k_temporary_mark) {
            continue;
        }
        const auto suffix = name.substr(file.size() + k_temporary_mark.size());
        return std::all_of(suffix.begin(), suffix.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
    }
    return false;
}

// Temporary files that a program ended during a write left behind. Only those older than
// a day go, so that another write under way keeps its own.
void remove_stale_temporaries(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return;
    }
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : entries) {
        if (!is_own_temporary(entry.path().filename().string()) ||
            !std::filesystem::is_regular_file(entry.symlink_status(error))) {
            continue;
        }
        const auto modified = std::filesystem::last_write_time(entry.path(), error);
        if (!error && now - modified > k_stale_temporary_age) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

// Creates the folder when needed, then replaces the whole file (see replace_file): a
// full disk or an ending program never leaves a truncated file behind. The replacement
// keeps what a write in place would: the file's mode, a symbolic link (its target is
// replaced), the refusal of a file the user may not write, and the write of one they may
// in a folder they may not (then in place, as the only way). Anything but a regular file
// is refused: a named pipe or a device is never written to nor replaced.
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
    auto target = platform::follow_links(*folder / name);
    if (!target) {
        return base::Unexpected(std::move(target).error());
    }
    remove_stale_temporaries(target->parent_path());
    platform::FileReplace how;
    how.as_in_place = true;
    how.in_place_when_folder_is_closed = true;
    return platform::replace_file(*target, text, how);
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
