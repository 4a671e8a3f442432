/*
 * Replaces a file's contents by writing a temporary file beside it, giving it the chosen mode,
 * syncing it and renaming it over the target, then syncing the folder. In as_in_place mode it
 * first follows symbolic links to the real file, checks that this process may write that file and
 * keeps its mode. In that mode it can also write straight into the file when the folder refuses
 * new files. Helpers read a regular file whole, read a file's permission bits and make a temporary
 * folder.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <quorvanta/platform/file_replace.hpp>

namespace quorvanta::platform {

namespace {

std::string system_error_text(const std::string& what, const std::filesystem::path& path,
                              int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

std::string not_regular_text(const std::filesystem::path& path) {
    return "cannot write " + path.string() + ": not a regular file";
}

// Loops over short writes and retries on EINTR; a write of zero bytes is turned into EIO, so a
// false return always leaves a cause in errno.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes and syncs all of `bytes` to `fd` and closes it; the errno of the first failure.
int write_sync_close(int fd, std::string_view bytes) {
    // Close runs even after a failed write or sync, and a close error counts only when nothing
    // failed before it.
    int cause = write_all(fd, bytes) && ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && cause == 0) {
        cause = errno;
    }
    return cause;
}

// The whole text written over an existing file, as far as it goes.
base::Result<void, std::string> write_in_place(const std::filesystem::path& path,
                                               std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return base::Unexpected(system_error_text("cannot write", path, errno));
    }
    if (const int cause = write_sync_close(fd, bytes); cause != 0) {
        return base::Unexpected(system_error_text("cannot write", path, cause));
    }
    return {};
}

// The mode of the file at `path` when this process may write it, opened for writing
// without truncating (the permission check of a write in place, and nothing changes);
// none when there is no file yet.
base::Result<std::optional<std::uint32_t>, std::string> writable_file_mode(
    const std::filesystem::path& path) {
    // A folder, FIFO or device at the path is refused by its stat before anything opens it; a
    // failed stat is left for the open below to report.
    if (struct stat info{}; ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return base::Unexpected(not_regular_text(path));
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // ENOENT means there is no file yet, which gives an empty mode rather than an error.
        if (errno == ENOENT) {
            return std::optional<std::uint32_t>();
        }
        return base::Unexpected(system_error_text("cannot write", path, errno));
    }
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    // errno is kept before close can overwrite it.
    const int stat_error = errno;
    ::close(fd);
    if (!known) {
        return base::Unexpected(system_error_text("cannot read the mode of", path, stat_error));
    }
    // Checked again on the open descriptor, since the name may now lead to something other than
    // what the stat saw.
    if (!S_ISREG(info.st_mode)) {
        return base::Unexpected(not_regular_text(path));
    }
    // Keeps the permission, setuid, setgid and sticky bits: a st_mode of 0100644 gives 0644.
    return std::optional<std::uint32_t>(info.st_mode & 07777);
}

}  // namespace

// Resolves up to 40 links in a row, each relative target against its link's folder (a link /a/l to
// ../b gives /a/../b). A path that is missing or not a link ends the walk and is returned, so a
// dangling link yields its target.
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

base::Result<void, std::string> replace_file(const std::filesystem::path& requested,
                                             std::string_view bytes, const FileReplace& how) {
    std::filesystem::path path = requested;
    std::optional<std::uint32_t> mode = how.mode;
    bool exists = false;
    if (how.as_in_place) {
        auto followed = follow_links(requested);
        if (!followed) {
            return base::Unexpected(std::move(followed).error());
        }
        path = std::move(*followed);
        auto old_mode = writable_file_mode(path);
        if (!old_mode) {
            return base::Unexpected(std::move(old_mode).error());
        }
        exists = old_mode->has_value();
        if (!mode) {
            mode = *old_mode;
        }
    } else if (!mode) {
        // Without as_in_place, stat follows links to find the mode, but the rename below replaces
        // the link itself with a regular file.
        if (struct stat info{}; ::stat(path.c_str(), &info) == 0) {
            mode = info.st_mode & 07777;
        }
    }

    std::filesystem::path temporary;
    int fd = -1;
    if (how.temporary) {
        temporary = *how.temporary;
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } else {
        std::random_device random;
        // Tries up to 16 random names of the form path + ".tmp-" + number, such as
        // "f.json.tmp-12345"; only EEXIST leads to another try.
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            temporary = path;
            temporary += ".tmp-" + std::to_string(random());
            // 0666 less the umask, as for a file made by a write in place.
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) {
                break;
            }
        }
    }
    if (fd < 0) {
        // errno is still that of the last open. Writing in place is only a fallback for an
        // existing file whose folder refuses the new file for lack of permission.
        if (how.in_place_when_folder_is_closed && exists && (errno == EACCES || errno == EPERM)) {
            return write_in_place(path, bytes);
        }
        return base::Unexpected(system_error_text("cannot create", temporary, errno));
    }
    // Every failure after the temporary file exists removes it again.
    auto fail = [&](const std::string& what, const std::filesystem::path& subject, int cause) {
        ::unlink(temporary.c_str());
        return base::Unexpected(system_error_text(what, subject, cause));
    };
    // fchmod sets the exact mode regardless of the umask; with no mode known, the file keeps 0666
    // less the umask.
    if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) {
        const int cause = errno;
        ::close(fd);
        return fail("cannot set the mode of", temporary, cause);
    }
    if (const int cause = write_sync_close(fd, bytes); cause != 0) {
        return fail("cannot write", temporary, cause);
    }
    // The temporary file was written and synced first, so the name switches to the complete bytes
    // in one step; a how.temporary on another file system fails here with EXDEV.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return fail("cannot replace", path, errno);
    }
    // The rename itself reaches the disk with the folder. The file is in place by now, so
    // a folder that cannot be synced does not fail the replace.
    if (const int folder_fd =
            ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folder_fd >= 0) {
        (void)::fsync(folder_fd);
        ::close(folder_fd);
    }
    return {};
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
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
    // The open used O_NONBLOCK, so a FIFO put in the file's place does not block it, and this
    // fstat on the descriptor then refuses the FIFO.
    bool read_whole = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    while (read_whole) {
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // A read of zero bytes is the end of the file; a negative result other than EINTR
            // discards everything read so far.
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

base::Result<std::uint32_t, std::string> file_mode(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return base::Unexpected(system_error_text("cannot read", path, errno));
    }
    return static_cast<std::uint32_t>(info.st_mode & 07777);
}

std::optional<std::filesystem::path> make_temporary_folder(std::string folder_template) {
    // mkdtemp replaces the trailing XXXXXX of the template in place, so the new folder's name is
    // read back from it.
    if (::mkdtemp(folder_template.data()) == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(folder_template);
}

}  // namespace quorvanta::platform
