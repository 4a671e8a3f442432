#pragma once

// Which addresses the main window may load: the program's own pages, the service's web
// application (with its signed-out, login and community pages), and what goes elsewhere.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <quorvanta/base/url.hpp>

namespace quorvanta::core {

struct NavDecision {
    enum Kind : std::uint8_t {
        Allow,           // load it
        OpenExternally,  // hand it to the system's browser, mail or phone program
        Block,           // refuse it, nothing else
        LoginPage,       // the service's login page: the session was lost
        SignedOut,       // the service signed this computer out
        Community,       // a community page; `slug` names the community
    };

    Kind kind = Block;
    std::string slug;  // Community only

    static NavDecision community(std::string slug) { return {Community, std::move(slug)}; }

    friend bool operator==(const NavDecision&, const NavDecision&) = default;
};

inline constexpr std::string_view k_signed_out_text = "This computer was signed out.";
inline constexpr std::string_view k_signed_out_from_profile_text =
    "This computer was signed out from your profile.";

// The origins the shell serves the program's own pages from, each "scheme://host" without a
// port ("quorvanta-app://localhost"), as the shell backend in use states them.
using AppOrigins = std::span<const std::string>;

NavDecision classify_navigation(std::string_view url, AppOrigins app_origins);

// One of the program's own pages: a URL without a port on one of `app_origins` (an http or
// https host compared ASCII-case-insensitively, any other byte for byte).
bool is_app_local(const base::Url& url, AppOrigins app_origins);
bool is_app_url(std::string_view url, AppOrigins app_origins);

// An https address of the service's domain or of its web application's host, without a
// port of its own.
bool is_service_address(const base::Url& url);
bool is_service_url(std::string_view url);

// A page the session may open on: one of the service's own pages that the main window
// loads (`Allow` or `Community`). The program's own pages and about: addresses are not.
bool is_session_page(std::string_view url, AppOrigins app_origins);

// The slug of a community page path "/c/<slug>[/...]": 1 to 64 ASCII letters, digits, "-"
// or "_".
std::optional<std::string> community_slug(std::string_view path);

// The text shown after the service signed the computer out; the longer one when the query
// has reason=revoked.
std::string signed_out_message(std::string_view url);

}  // namespace quorvanta::core
