#pragma once

// What the program tells the service about the computer: its name, its operating
// system and the application's version. Each rule is a pure function of the facts;
// the overloads taking the application handle read the facts afresh on every call.

#include <optional>
#include <string>

#include <quorvanta/base/semver.hpp>
#include <quorvanta/platform/shell.hpp>
#include <quorvanta/platform/system_facts.hpp>

namespace quorvanta::app {

// The host name trimmed of white space and cut to 100 characters; "Windows PC" when it
// is missing, not UTF-8 or blank.
std::string device_label(const std::optional<std::string>& computer_name);
// "Windows 11" / "Windows 10" by build, else the type's name with its version text;
// "windows" for an unrecognised type. Invalid UTF-8 becomes U+FFFD; at most 100
// characters.
std::string os_label(const platform::OsDescription& description);
// The version in SemVer form, cut to 20 characters.
std::string app_version_label(const base::Version& version);

std::string device_label(const platform::AppHandle& app);
std::string os_label(const platform::AppHandle& app);
std::string app_version_label(const platform::AppHandle& app);

}  // namespace quorvanta::app
