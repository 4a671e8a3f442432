#pragma once

// The program's own files, written whole: the bytes go to a temporary file, which is
// synced and renamed over the file only once written in full, and then the folder is
// synced, so a reader, a full disk or an ending program never meets part of a file. And
// the reads that go with them: of a regular file only, so that a named pipe or a device
// in a file's place never blocks a read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <quorvanta/base/result.hpp>

namespace quorvanta::platform {

struct FileReplace {
    // The new file's mode; none: that of the file replaced, or 0666 less the umask for a
    // file not there yet.
    std::optional<std::uint32_t> mode;
    // Where the temporary file goes (its folder must be on the file's file system); none:
    // beside the file as "<name>.tmp-<random>", removed again when the replace fails.
    std::optional<std::filesystem::path> temporary;
    // Keep what a write in place would: a symbolic link is followed and its target
    // replaced, a file this process may not write is refused, and so is anything but a
    // regular file.
    bool as_in_place = false;
    // With `as_in_place`: when no temporary file can be made beside a file that may be
    // written (the folder is closed to this user), the file is written in place instead.
    bool in_place_when_folder_is_closed = false;
};

// Replaces (or makes) the file at `path` with `bytes`. The error says what failed, on
// which file, and why ("cannot write /a/b: Permission denied").
base::Result<void, std::string> replace_file(const std::filesystem::path& path,
                                             std::string_view bytes, const FileReplace& how = {});

// The file a write of `path` goes to: `path` itself, or the end of its chain of symbolic
// links (relative links are taken from the folder of the link).
base::Result<std::filesystem::path, std::string> follow_links(std::filesystem::path path);

// The whole of the file at `path` when it is a regular file (after its links); none when
// it is missing, something else, or cannot be read in full.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

// The permission bits of the file at `path` (after its links).
base::Result<std::uint32_t, std::string> file_mode(const std::filesystem::path& path);

// A new folder made from a mkdtemp template ("/a/.tmp-XXXXXX"); none when it cannot be.
std::optional<std::filesystem::path> make_temporary_folder(std::string folder_template);

}  // namespace quorvanta::platform
