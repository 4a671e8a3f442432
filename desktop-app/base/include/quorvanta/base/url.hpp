#pragma once

// URLs as the WHATWG URL Standard parses and serializes them, and the
// application/x-www-form-urlencoded format of its query pairs.
//
// A `Url` holds its serialization (`href()`) in one string; every part is a view into it,
// valid for as long as the `Url` lives and is not changed.
//
// Reading the parts:
// - `url_scheme`: lower-case, without the ":" ("https", "quorvanta").
// - `url_host`: the serialized host, or none when the URL has none (URLs with an opaque path
//   such as mailto:x, or "sc:/p"); file: URLs always have one, often empty ("file:///x").
//   Domains of special schemes are lower-case ASCII (IDNA already applied, "xn--…"); IPv4
//   hosts are dotted decimal; IPv6 hosts come in brackets, compressed ("[::1]"); hosts of
//   other schemes are opaque and keep the case and percent-escapes as written
//   ("quorvanta://Auth" has host "Auth").
// - `url_port`: none when absent or equal to the scheme's default port (":443" on https).
// - `url_path`: the serialized path: "" or "/" followed by segments joined by "/", still
//   percent-encoded ("/a%20b/c"); for a URL with an opaque path (mailto:, tel:, data:) the
//   opaque text ("someone@example.com").
// - `url_query`, `url_fragment`: the text after "?" (up to "#") or after "#", without that
//   character; none when the URL has none ("https://x/?" has the empty query).

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvanta::base {

class UrlWriter;

class Url {
  public:
    // The URL serializer's output (with the fragment).
    [[nodiscard]] std::string_view href() const& noexcept { return m_href; }
    std::string_view href() const&& = delete;

    [[nodiscard]] std::string_view scheme() const& noexcept {
        return std::string_view(m_href).substr(0, m_scheme_end);
    }
    std::string_view scheme() const&& = delete;

    [[nodiscard]] std::string_view username() const& noexcept {
        return slice(m_username_start, m_username_end);
    }
    std::string_view username() const&& = delete;

    [[nodiscard]] std::string_view password() const& noexcept;
    std::string_view password() const&& = delete;

    [[nodiscard]] bool has_host() const noexcept { return m_has_host; }

    // The serialized host; empty when there is none (see `has_host`).
    [[nodiscard]] std::string_view host() const& noexcept {
        return slice(m_host_start, m_host_end);
    }
    std::string_view host() const&& = delete;

    [[nodiscard]] std::optional<std::uint16_t> port() const noexcept {
        if (m_port < 0) {
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(m_port);
    }

    [[nodiscard]] bool has_opaque_path() const noexcept { return m_opaque_path; }

    // The serialized path (the opaque text for a URL with an opaque path).
    [[nodiscard]] std::string_view path() const& noexcept {
        return slice(m_path_start, path_end());
    }
    std::string_view path() const&& = delete;

    [[nodiscard]] bool has_query() const noexcept { return m_query_start != k_none; }
    // The query without "?"; empty when there is none (see `has_query`).
    [[nodiscard]] std::string_view query() const& noexcept;
    std::string_view query() const&& = delete;

    [[nodiscard]] bool has_fragment() const noexcept { return m_fragment_start != k_none; }
    // The fragment without "#"; empty when there is none (see `has_fragment`).
    [[nodiscard]] std::string_view fragment() const& noexcept;
    std::string_view fragment() const&& = delete;

    // http, https, ws, wss, ftp and file.
    [[nodiscard]] bool is_special() const noexcept { return m_special; }

    // URL equivalence (fragments included): two URLs are equal when their serializations are.
    friend bool operator==(const Url& a, const Url& b) noexcept { return a.m_href == b.m_href; }

  private:
    friend class UrlWriter;
    static constexpr std::uint32_t k_none = 0xFFFFFFFFu;

    [[nodiscard]] std::string_view slice(std::uint32_t begin, std::uint32_t end) const noexcept {
        return std::string_view(m_href).substr(begin, end - begin);
    }
    [[nodiscard]] std::uint32_t path_end() const noexcept {
        if (m_query_start != k_none) {
            return m_query_start;
        }
        if (m_fragment_start != k_none) {
            return m_fragment_start;
        }
        return static_cast<std::uint32_t>(m_href.size());
    }

    // https://user:pass@host:8080/path?query#fragment
    //      ^  ^   ^    ^    ^    ^    ^     ^
    //      |  |   |    |    |    |    |     m_fragment_start ("#")
    //      |  |   |    |    |    |    m_query_start ("?")
    //      |  |   |    |    |    m_path_start
    //      |  |   |    |    m_host_end
    //      |  |   |    m_host_start
    //      |  |   m_username_end (":" of the password, or "@", or the host)
    //      |  m_username_start
    //      m_scheme_end (":")
    std::string m_href;
    std::uint32_t m_scheme_end = 0;
    std::uint32_t m_username_start = 0;
    std::uint32_t m_username_end = 0;
    std::uint32_t m_host_start = 0;
    std::uint32_t m_host_end = 0;
    std::uint32_t m_path_start = 0;
    std::uint32_t m_query_start = k_none;
    std::uint32_t m_fragment_start = k_none;
    std::int32_t m_port = -1;
    bool m_has_host = false;
    bool m_opaque_path = false;
    bool m_special = false;
};

// The basic URL parser: `input` (UTF-8; invalid sequences read as U+FFFD) on its own, or
// relative to `base`. None on failure, and for inputs over 256 MiB or domains of more than
// 4096 code points that need IDNA.
[[nodiscard]] std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// Accessors by the names the program's rules use (see the notes at the top of this file).
// The views point into `url`, so none of them takes a temporary.
[[nodiscard]] inline std::string_view url_scheme(const Url& url) noexcept {
    return url.scheme();
}
[[nodiscard]] inline std::string_view url_username(const Url& url) noexcept {
    return url.username();
}
[[nodiscard]] inline std::string_view url_password(const Url& url) noexcept {
    return url.password();
}
[[nodiscard]] inline std::optional<std::string_view> url_host(const Url& url) noexcept {
    if (!url.has_host()) {
        return std::nullopt;
    }
    return url.host();
}
[[nodiscard]] inline std::optional<std::uint16_t> url_port(const Url& url) noexcept {
    return url.port();
}
[[nodiscard]] inline std::string_view url_path(const Url& url) noexcept {
    return url.path();
}
[[nodiscard]] inline std::optional<std::string_view> url_query(const Url& url) noexcept {
    if (!url.has_query()) {
        return std::nullopt;
    }
    return url.query();
}
[[nodiscard]] inline std::optional<std::string_view> url_fragment(const Url& url) noexcept {
    if (!url.has_fragment()) {
        return std::nullopt;
    }
    return url.fragment();
}
std::string_view url_scheme(const Url&&) = delete;
std::string_view url_username(const Url&&) = delete;
std::string_view url_password(const Url&&) = delete;
std::optional<std::string_view> url_host(const Url&&) = delete;
std::string_view url_path(const Url&&) = delete;
std::optional<std::string_view> url_query(const Url&&) = delete;
std::optional<std::string_view> url_fragment(const Url&&) = delete;

// The ASCII serialization of the URL's origin: "https://example.com", "http://[::1]:8080",
// or "null" for an opaque origin (file:, data:, other schemes).
[[nodiscard]] std::string url_origin(const Url& url);

// application/x-www-form-urlencoded.

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The application/x-www-form-urlencoded parser: pieces split on "&" (empty ones skipped), name
// and value split at the first "=", "+" as a space, percent-escapes decoded, and invalid UTF-8
// replaced by U+FFFD. A leading "?" is not skipped: pass `url_query`, not the raw search.
[[nodiscard]] QueryPairs parse_query_text(std::string_view query);

// The application/x-www-form-urlencoded byte serializer appended to `out`: ASCII alphanumerics
// and "*-._" are kept, a space becomes "+", every other byte becomes "%XX" (upper-case).
void append_form_urlencoded(std::string& out, std::string_view text);

// The application/x-www-form-urlencoded serializer: "name=value" pairs joined by "&".
[[nodiscard]] std::string serialize_query_pairs(const QueryPairs& pairs);
[[nodiscard]] std::string serialize_query_pairs(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

// Appends the serialized pairs to the URL's query, after an "&" when the query is not empty
// (a URL without a query gets one). Appending no pairs leaves the URL unchanged.
void append_query_pairs(Url& url, const QueryPairs& pairs);
void append_query_pairs(Url& url,
                        std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

}  // namespace quorvanta::base
