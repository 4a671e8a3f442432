#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>

#include <quorvanta/app/hotkeys.hpp>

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
    const std::filesystem::path path = *folder / name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // The name may have been given to something else since the look above.
    std::string bytes;
    bool read_whole = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    while (read_whole) {
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            read_whole = got == 0;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (!read_whole) {
        return std::nullopt;
    }
    return bytes;
}

constexpr std::string_view k_temporary_mark = ".tmp-";
constexpr auto k_stale_temporary_age = std::chrono::hours(24);

std::string system_error_text(const std::string& what, const std::filesystem::path& path,
                              int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

// The file a write of `path` goes to: `path` itself, or the end of its chain of
// symbolic links (relative links are taken from the folder of the link).
base::Result<std::filesystem::path, std::string> follow_links(std::filesystem::path path) {
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(path, error);
        if (error || !std::filesystem::is_symlink(status)) {
            return path;
        }
        auto target = std::filesystem::read_symlink(path, error);
        if (error) {
            return base::Unexpected("cannot read the link " + path.string() + ": " +
                                    error.message());
        }
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return base::Unexpected(system_error_text("cannot follow", path, ELOOP));
}

// A temporary name the program itself made: "<file>.tmp-" and then letters or digits.
bool is_own_temporary(std::string_view name) {
    for (std::string_view file : {std::string_view(k_settings_file), std::string_view(k_community_file)}) {
        if (name.size() <= file.size() + k_temporary_mark.size() || !name.starts_with(file) ||
            name.substr(file.size(), k_temporary_mark.size()) != k_temporary_mark) {
            continue;
        }
        const auto suffix = name.substr(file.size() + k_temporary_mark.size());
        return std::all_of(suffix.begin(), suffix.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
        });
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
    const auto now = std::chrono::system_clock::now();
    for (const auto& entry : entries) {
        if (!is_own_temporary(entry.path().filename().string())) {
            continue;
        }
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        const auto modified = std::chrono::system_clock::from_time_t(info.st_mtime);
        if (now - modified > k_stale_temporary_age) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The whole text written over an existing file, as far as it goes: for a file the user may
// write in a folder where no temporary file can be made.
base::Result<void, std::string> write_in_place(const std::filesystem::path& path,
                                               std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return base::Unexpected(system_error_text("cannot write", path, errno));
    }
    bool written = write_all(fd, text) && ::fsync(fd) == 0;
    int cause = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        cause = errno;
    }
    if (!written) {
        return base::Unexpected(system_error_text("cannot write", path, cause));
    }
    return {};
}

// Creates the folder when needed, then replaces the whole file: the text goes to a
// temporary file beside it, which is renamed over the old one only once it is written
// and synced in full, so a full disk or an ending program never leaves a truncated file
// behind. The replacement keeps what a write in place would: the file's mode, a symbolic
// link (its target is replaced), the refusal of a file the user may not write, and the
// write of one they may in a folder they may not (then in place, as the only way).
// Anything but a regular file is refused: a named pipe or a device is never written to
// nor replaced.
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
    auto followed = follow_links(*folder / name);
    if (!followed) {
        return base::Unexpected(std::move(followed).error());
    }
    const std::filesystem::path path = std::move(*followed);
    const std::filesystem::path parent = path.parent_path();

    if (struct stat info {}; ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return base::Unexpected("cannot write " + path.string() + ": not a regular file");
    }
    std::optional<mode_t> old_mode;
    {
        // Opened for writing without truncating: the same permission check as a write in
        // place, and nothing changes.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT) {
            return base::Unexpected(system_error_text("cannot write", path, errno));
        }
        if (fd >= 0) {
            struct stat info {};
            const bool known = ::fstat(fd, &info) == 0;
            const int stat_error = errno;
            ::close(fd);
            if (!known) {
                return base::Unexpected(system_error_text("cannot read the mode of", path, stat_error));
            }
            if (!S_ISREG(info.st_mode)) {
                return base::Unexpected("cannot write " + path.string() + ": not a regular file");
            }
            old_mode = info.st_mode & 07777;
        }
    }

    remove_stale_temporaries(parent);

    std::filesystem::path temporary;
    int fd = -1;
    std::random_device random;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = path;
        temporary += std::string(k_temporary_mark) + std::to_string(random());
        // 0666 less the umask, as for a file made by a write in place.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        if (old_mode && (errno == EACCES || errno == EPERM)) {
            return write_in_place(path, text);
        }
        return base::Unexpected(system_error_text("cannot create", temporary, errno));
    }
    auto fail = [&](const std::string& what, const std::filesystem::path& subject) {
        const int cause = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temporary.c_str());
        return base::Unexpected(system_error_text(what, subject, cause));
    };
    if (old_mode && ::fchmod(fd, *old_mode) != 0) {
        return fail("cannot set the mode of", temporary);
    }
    if (!write_all(fd, text) || ::fsync(fd) != 0) {
        return fail("cannot write", temporary);
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        return fail("cannot write", temporary);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return fail("cannot replace", path);
    }
    // The rename itself reaches the disk with the folder. The file is in place by now, so
    // a folder that cannot be synced does not fail the write.
    if (const int folder_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folder_fd >= 0) {
        (void)::fsync(folder_fd);
        ::close(folder_fd);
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
