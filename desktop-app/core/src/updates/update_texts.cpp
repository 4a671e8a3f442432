/*
 * Builds the user-facing update texts; the two failure lines pass the error message through
 * one_line so it fits on a single line after its prefix.
 */
#include <quorvanta/core/updates/update_texts.hpp>

namespace quorvanta::core::updates {

namespace {

// Swaps each CR and each LF for a space without merging them, so "a\r\nb" becomes "a  b" with two
// spaces.
std::string one_line(std::string_view prefix, std::string_view error) {
    std::string line(prefix);
    for (char c : error) {
        line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return line;
}

}  // namespace

std::string about_message(std::string_view version) {
    return "Quorvanta " + std::string(version);
}

std::string offer_message(std::string_view new_version, std::string_view current_version) {
    return "Quorvanta " + std::string(new_version) + " is available (you have " +
           std::string(current_version) + "). Install it now? Quorvanta will restart.";
}

std::string check_failed_line(std::string_view error) {
    return one_line("update check failed: ", error);
}

std::string install_failed_line(std::string_view error) {
    return one_line("update install failed: ", error);
}

}  // namespace quorvanta::core::updates
