// Parses arbitrary bytes as a URL (alone and against a few bases) and checks that the
// serialization is stable: parsing it gives the same URL, part by part, and its host is a
// valid host that parses to itself. Also round-trips form-urlencoded pairs.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <quorvanta/base/url.hpp>

namespace {

using quorvanta::base::Url;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void check_same(const Url& a, const Url& b) {
    check(a.href() == b.href());
    check(a.scheme() == b.scheme());
    check(a.username() == b.username());
    check(a.password() == b.password());
    check(a.has_host() == b.has_host());
    check(a.host() == b.host());
    check(a.port() == b.port());
    check(a.has_opaque_path() == b.has_opaque_path());
    check(a.path() == b.path());
    check(a.has_query() == b.has_query());
    check(a.query() == b.query());
    check(a.has_fragment() == b.has_fragment());
    check(a.fragment() == b.fragment());
}

bool is_forbidden_host_code_point(char c) {
    return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos;
}

// A host (other than an IPv6 address) holds no forbidden host code point, and no "%" in a
// domain; it parses to itself as the host of a URL of the same scheme.
void check_host(const Url& url) {
    if (!url.has_host() || url.host().starts_with('[')) {
        return;
    }
    for (char c : url.host()) {
        check(!is_forbidden_host_code_point(c));
        check(!url.is_special() || c != '%');
    }
    std::string text(url.scheme());
    text.append("://").append(url.host()).append("/");
    const auto again = quorvanta::base::parse_url(text);
    check(again.has_value());
    check(again->host() == url.host());
}

void check_stable(const Url& url) {
    for (unsigned char c : url.href()) {
        check(c >= 0x20 && c < 0x7F);
    }
    check_host(url);
    const auto again = quorvanta::base::parse_url(url.href());
    check(again.has_value());
    check_same(url, *again);
    (void)quorvanta::base::url_origin(url);
}

const Url* base_for(std::size_t index) {
    static const Url bases[] = {
        *quorvanta::base::parse_url("https://user:pass@example.com:8080/a/b/c?q=1#f"),
        *quorvanta::base::parse_url("file:///C:/dir/file"),
        *quorvanta::base::parse_url("sc://host/p/q"),
        *quorvanta::base::parse_url("sc:/.//p/q"),
        *quorvanta::base::parse_url("mailto:someone@example.com"),
    };
    return &bases[index % (sizeof bases / sizeof bases[0])];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto url = quorvanta::base::parse_url(input)) {
        check_stable(*url);
    }
    if (size > 0) {
        const Url* base = base_for(data[0]);
        if (const auto url = quorvanta::base::parse_url(input.substr(1), base)) {
            check_stable(*url);
        }
    }
    const auto pairs = quorvanta::base::parse_query_text(input);
    check(quorvanta::base::parse_query_text(quorvanta::base::serialize_query_pairs(pairs)) ==
          pairs);
    return 0;
}
