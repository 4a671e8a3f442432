/*
 * Builds an OS description from os-release text. Each line is trimmed and split at its first '=',
 * and its value is unquoted with shell-style rules; only NAME and VERSION_ID are kept. VERSION_ID
 * is also read by parse_os_version as up to three numeric parts. os_description_text joins the
 * name and the version text for display. No function keeps state; they all read string_views of
 * text the caller owns.
 */
#include <limits>

#include <quorvanta/platform/system_facts.hpp>

namespace quorvanta::platform {
namespace {

// Strips space, tab, CR and LF from both ends only, so inner blanks stay; text that is all blanks
// gives an empty view into the same buffer.
std::string_view trim_ascii(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// os-release(5): values follow shell quoting; inside double quotes a backslash escapes
// ", \, $ and `. Single quotes are literal.
std::string unquote(std::string_view value) {
    // Single-quoted values come back verbatim without their quotes; a value of one quote character
    // alone is shorter than 2 and falls through unchanged.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return std::string(value.substr(1, value.size() - 2));
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Any backslash drops out and the character after it is kept as written, not only the
            // four listed above; a backslash that is the last inner character is kept, so "a\"b"
            // gives a"b.
            if (value[i] == '\\' && i + 1 < value.size()) {
                ++i;
            }
            out += value[i];
        }
        return out;
    }
    return std::string(value);
}

}  // namespace

std::string os_description_text(const OsDescription& description) {
    std::string text = description.type_name;
    // A space is added only when both parts are non-empty, so name "Linux" with version "6.1"
    // gives "Linux 6.1", and an empty or missing version leaves the name alone.
    if (description.version_text && !description.version_text->empty()) {
        if (!text.empty()) {
            text += ' ';
        }
        text += *description.version_text;
    }
    return text;
}

// Reads up to three dot-separated decimal parts from the start and ignores anything after them,
// with missing parts set to 0. "22.04.3-beta" gives 22.4.3, "1.2." gives 1.2.0, and text that does
// not start with a digit gives nullopt.
std::optional<OsVersion> parse_os_version(std::string_view text) {
    std::uint32_t parts[3] = {0, 0, 0};
    std::size_t count = 0;
    std::size_t i = 0;
    while (count < 3) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') {
            break;
        }
        std::uint64_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
            // Checked after each digit, so the 64-bit sum never overflows before a part above
            // 4294967295 is rejected.
            if (value > std::numeric_limits<std::uint32_t>::max()) {
                return std::nullopt;
            }
            ++i;
        }
        parts[count++] = static_cast<std::uint32_t>(value);
        // A dot continues only if a digit follows it, so a trailing dot ends the parse without
        // being an error.
        if (i < text.size() && text[i] == '.' && i + 1 < text.size() && text[i + 1] >= '0' &&
            text[i + 1] <= '9') {
            ++i;
        } else {
            break;
        }
    }
    if (count == 0) {
        return std::nullopt;
    }
    return OsVersion{parts[0], parts[1], parts[2]};
}

OsDescription os_description_from_os_release(std::string_view os_release) {
    std::string name;
    std::optional<std::string> version_id;
    while (!os_release.empty()) {
        const auto newline = os_release.find('\n');
        std::string_view line = trim_ascii(os_release.substr(0, newline));
        // Drops the line and its newline; a last line with no newline uses up the rest, which ends
        // the loop.
        os_release.remove_prefix(newline == std::string_view::npos ? os_release.size()
                                                                   : newline + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        // The key is not trimmed, so "NAME = x" never matches NAME; when a key appears again, its
        // last value wins.
        const std::string_view key = line.substr(0, equals);
        const std::string value = unquote(line.substr(equals + 1));
        if (key == "NAME") {
            name = value;
        } else if (key == "VERSION_ID") {
            version_id = value;
        }
    }
    OsDescription description;
    description.type = OsType::Linux;
    // A missing or empty NAME still gives a non-empty type name.
    description.type_name = name.empty() ? "Linux" : name;
    if (version_id && !version_id->empty()) {
        description.version = parse_os_version(*version_id);
        // The text is kept even when parse_os_version fails, so a parsed version always comes with
        // its text; it is moved only after the parse has read it.
        description.version_text = std::move(version_id);
    }
    return description;
}

}  // namespace quorvanta::platform
