#pragma once

// Content-security source expressions for the built-in scripts. Shared by the
// build-time packer and the asset table so both hash the same way.

#include <string>
#include <string_view>

namespace quorvanta::ui {

// Turns every CR LF pair and every lone CR into LF.
std::string normalize_line_endings(std::string_view text);

// The CSP hash-source of a script, 'sha256-<standard base64>' in single quotes
// (CSP Level 3, section 2.3.1), taken over the script with its line endings
// normalised so that a CR LF checkout hashes like an LF one.
std::string script_hash(std::string_view script);

}  // namespace quorvanta::ui
