#pragma once

// Semantic versions (SemVer 2.0.0).

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/base/result.hpp>

namespace quorvanta::base {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers, in order
    std::vector<std::string> build;        // build metadata identifiers, in order

    /// Precedence (SemVer 2.0.0 §11), then build metadata by the same identifier
    /// rules so that the order is total: versions compare equal only when their
    /// texts are identical.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) = default;
};

/// Parses the whole of `text` as a SemVer 2.0.0 version: no leading "v", no white
/// space, no leading zeros in numeric identifiers, no empty identifiers.
Result<Version, std::string> parse_version(std::string_view text);

/// major.minor.patch, then "-" and the pre-release and "+" and the build metadata
/// when present.
std::string format_version(const Version& version);

/// SemVer 2.0.0 §11 precedence only: build metadata is ignored.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

}  // namespace quorvanta::base
