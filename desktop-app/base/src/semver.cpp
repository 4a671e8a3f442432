/*
 * Parses, prints and orders Semantic Versioning 2.0.0 strings as Version values made of three
 * numbers and lists of pre-release and build identifiers. parse_version first cuts off the build
 * part at the first "+", then the pre-release part at the first "-" of what remains, and finally
 * reads the core as three numeric identifiers. compare_precedence orders by the core and the
 * pre-release only. operator<=> then breaks ties on build identifiers, so only identical versions
 * compare equal.
 */
#include <algorithm>
#include <tuple>

#include <quorvanta/base/semver.hpp>

namespace quorvanta::base {
namespace {

bool is_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// <numeric identifier>: "0" or a positive digit followed by digits.
bool parse_number(std::string_view text, std::uint64_t& out) {
    // Rejects leading zeros such as "01". Before each step it also rejects any value that would
    // pass UINT64_MAX: 18446744073709551615 is accepted and 18446744073709551616 is refused.
    if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// Splits dot-separated identifiers into out. It fails on an empty identifier, as in "a..b" or a
// trailing dot, and on any byte outside ASCII letters, digits and "-".
bool split_identifiers(std::string_view text, bool pre_release, std::vector<std::string>& out) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view identifier = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (identifier.empty() ||
            !std::all_of(identifier.begin(), identifier.end(), is_identifier_char)) {
            return false;
        }
        // Numeric pre-release identifiers must not have leading zeros; build
        // identifiers may.
        if (pre_release && is_digits(identifier) && identifier.size() > 1 &&
            identifier.front() == '0') {
            return false;
        }
        out.emplace_back(identifier);
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

// §11.4: numeric identifiers compare numerically and below alphanumeric ones,
// which compare in ASCII order. Numeric texts are compared by length first, so any
// size works; of two equal numbers (build metadata allows leading zeros) the one
// with more leading zeros ranks higher.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    // Worked examples: "10" ranks above "9" because its trimmed text is longer, and "007" ranks
    // above "7" by the final length tie-break.
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        const auto trim = [](std::string_view text) {
            const std::size_t first = text.find_first_not_of('0');
            return first == std::string_view::npos ? std::string_view("0") : text.substr(first);
        };
        const std::string_view x = trim(a);
        const std::string_view y = trim(b);
        if (x.size() != y.size()) {
            return x.size() <=> y.size();
        }
        if (const auto order = x.compare(y) <=> 0; order != 0) {
            return order;
        }
        return a.size() <=> b.size();
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Alphanumeric identifiers compare bytewise, so "Beta" ranks below "alpha" because 'B' is
    // below 'a' in ASCII.
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    // When one list is a prefix of the other, the longer list ranks higher: "alpha" is below
    // "alpha.1".
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const auto order = compare_identifier(a[i], b[i]); order != 0) {
            return order;
        }
    }
    return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& identifiers) {
    std::string out;
    for (const std::string& identifier : identifiers) {
        if (!out.empty()) {
            out += '.';
        }
        out += identifier;
    }
    return out;
}

}  // namespace

// Example: "1.2.3-rc.1+build.5" gives build [build, 5], pre-release [rc, 1] and core 1, 2, 3. "-"
// is only searched before the "+", so "1.0.0+a-b" has build "a-b" and no pre-release, while
// "1.0.0-a-b" has pre-release "a-b".
Result<Version, std::string> parse_version(std::string_view text) {
    const auto invalid = [&] {
        return Unexpected("invalid semantic version \"" + std::string(text) + "\"");
    };
    Version version;
    std::string_view rest = text;
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        if (!split_identifiers(rest.substr(plus + 1), false, version.build)) {
            return invalid();
        }
        rest = rest.substr(0, plus);
    }
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        if (!split_identifiers(rest.substr(dash + 1), true, version.pre_release)) {
            return invalid();
        }
        rest = rest.substr(0, dash);
    }
    const std::size_t first_dot = rest.find('.');
    const std::size_t second_dot =
        first_dot == std::string_view::npos ? first_dot : rest.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos ||
        !parse_number(rest.substr(0, first_dot), version.major) ||
        !parse_number(rest.substr(first_dot + 1, second_dot - first_dot - 1), version.minor) ||
        !parse_number(rest.substr(second_dot + 1), version.patch)) {
        return invalid();
    }
    return version;
}

std::string format_version(const Version& version) {
    // Identifiers are printed as stored and numbers carry no leading zeros, so printing a parsed
    // version gives back the accepted text exactly.
    std::string out = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                      std::to_string(version.patch);
    if (!version.pre_release.empty()) {
        out += '-';
        out += join(version.pre_release);
    }
    if (!version.build.empty()) {
        out += '+';
        out += join(version.build);
    }
    return out;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
    if (const auto order =
            std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        order != 0) {
        return order;
    }
    // §11.3: a pre-release ranks below its release.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        // Example: 1.0.0-rc.1 ranks below 1.0.0.
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    return compare_identifiers(a.pre_release, b.pre_release);
}

// Build identifiers only break ties. 1.0.0 ranks below 1.0.0+x, because an empty list is a prefix
// of any other.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (const auto order = compare_precedence(a, b); order != 0) {
        return order;
    }
    return compare_identifiers(a.build, b.build);
}

}  // namespace quorvanta::base
