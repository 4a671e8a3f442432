#pragma once

// Facts about the running system: the operating system and the computer's name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvanta::platform {

enum class OsType { Unknown, Windows, Linux, MacOs };

// Dotted numeric version as the system reports it: on Windows major.minor.build.
struct OsVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;

    friend bool operator==(const OsVersion&, const OsVersion&) = default;
};

struct OsDescription {
    OsType type = OsType::Unknown;
    std::string type_name;  // "Windows", "Debian GNU/Linux", …; empty if unknown
    std::optional<std::string> version_text;  // "10.0.22631", "12"; none when unknown
    std::optional<OsVersion> version;         // the numeric parts when the text has them

    friend bool operator==(const OsDescription&, const OsDescription&) = default;
};

// The type's name alone, or the name, one space and the version text.
std::string os_description_text(const OsDescription& description);

// Reads an os-release file (freedesktop os-release(5)): NAME and VERSION_ID give the
// type name and the version. Linux without NAME is named "Linux".
OsDescription os_description_from_os_release(std::string_view os_release);

// Splits "major[.minor[.build]]" with a non-numeric tail ignored ("6.1.0-18-amd64").
std::optional<OsVersion> parse_os_version(std::string_view text);

class SystemFacts {
  public:
    SystemFacts() = default;
    SystemFacts(const SystemFacts&) = delete;
    SystemFacts& operator=(const SystemFacts&) = delete;
    virtual ~SystemFacts() = default;

    virtual OsDescription os_description() const = 0;

    // The computer's host name without a domain, as the system gives it (possibly not
    // UTF-8); none when it cannot be read.
    virtual std::optional<std::string> computer_name() const = 0;
};

}  // namespace quorvanta::platform
