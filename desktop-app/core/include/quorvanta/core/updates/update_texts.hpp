#pragma once

// The texts of the update dialogs and of the updater's log lines.

#include <string>
#include <string_view>

namespace quorvanta::core::updates {

inline constexpr std::string_view k_about_title = "About Quorvanta";
inline constexpr std::string_view k_about_check_button = "Check for updates";
inline constexpr std::string_view k_about_close_button = "Close";
inline constexpr std::string_view k_message_title = "Quorvanta";
inline constexpr std::string_view k_not_set_up_text = "Updates are not set up in this build.";
inline constexpr std::string_view k_already_checking_text =
    "Quorvanta is already checking for updates.";
inline constexpr std::string_view k_check_failed_text =
    "Quorvanta could not check for updates. Try again later.";
inline constexpr std::string_view k_latest_version_text = "You have the latest version.";
inline constexpr std::string_view k_offer_title = "Update available";
inline constexpr std::string_view k_offer_install_button = "Install and restart";
inline constexpr std::string_view k_offer_later_button = "Later";
inline constexpr std::string_view k_install_failed_text =
    "The update could not be installed. Try again later.";

// "Quorvanta 0.2.0"
std::string about_message(std::string_view version);

// "Quorvanta 0.3.0 is available (you have 0.2.0). Install it now? Quorvanta will restart."
std::string offer_message(std::string_view new_version, std::string_view current_version);

// "update check failed: …" / "update install failed: …", as one line: line breaks in
// the error become spaces.
std::string check_failed_line(std::string_view error);
std::string install_failed_line(std::string_view error);

}  // namespace quorvanta::core::updates
