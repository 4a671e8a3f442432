// The URL parser on the kinds of addresses the program reads, and the parts it reads of them.
// The web-platform-tests data covers the standard at large (url_wpt_test.cpp).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <quorvanta/base/url.hpp>

namespace quorvanta::base {
namespace {

using namespace std::string_view_literals;

// Views into a URL must not be taken from a temporary one.
template <typename T>
concept HostReadable = requires(T&& url) {
    url_host(std::forward<T>(url));
};
static_assert(HostReadable<Url&>);
static_assert(HostReadable<const Url&>);
static_assert(!HostReadable<Url>);

struct PartsCase {
    const char* input;
    const char* href;  // nullptr: the text does not parse
    std::optional<std::string_view> host;
    std::optional<std::uint16_t> port;
    std::string_view path;
    std::optional<std::string_view> query;
};

TEST(UrlParse, ReadsThePartsTheProgramLooksAt) {
    const PartsCase cases[] = {
        {"https://app.example.com/c/abc?x=1#top", "https://app.example.com/c/abc?x=1#top",
         "app.example.com", std::nullopt, "/c/abc", "x=1"},
        // Scheme and special host lower-cased, default port dropped.
        {"HTTPS://App.Example.COM:443/Auth/Login", "https://app.example.com/Auth/Login",
         "app.example.com", std::nullopt, "/Auth/Login", std::nullopt},
        {"https://app.example.com:8443/", "https://app.example.com:8443/", "app.example.com", 8443,
         "/", std::nullopt},
        {"http://app.example.com:80", "http://app.example.com/", "app.example.com", std::nullopt,
         "/", std::nullopt},
        {"https://app.example.com.evil/x", "https://app.example.com.evil/x", "app.example.com.evil",
         std::nullopt, "/x", std::nullopt},
        // The path keeps its percent-encoding; a query that is present but empty stays so.
        {"https://app.example.com/c/a%20b?", "https://app.example.com/c/a%20b?", "app.example.com",
         std::nullopt, "/c/a%20b", ""},
        {"https://app.example.com/c/./x/../abc", "https://app.example.com/c/abc", "app.example.com",
         std::nullopt, "/c/abc", std::nullopt},
        {"https://ÉXAMPLE.com/", "https://xn--xample-9ua.com/", "xn--xample-9ua.com", std::nullopt,
         "/", std::nullopt},
        {"http://[0:0::1]:8080/", "http://[::1]:8080/", "[::1]", 8080, "/", std::nullopt},
        {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", std::nullopt, "/", std::nullopt},
        // A non-special scheme keeps the host as written and has no default port.
        {"QUORVANTA://Auth?code=a+b&state=s", "quorvanta://Auth?code=a+b&state=s", "Auth",
         std::nullopt, "", "code=a+b&state=s"},
        {"quorvanta://auth/?state=s", "quorvanta://auth/?state=s", "auth", std::nullopt, "/",
         "state=s"},
        {"quorvanta://auth:443/callback", "quorvanta://auth:443/callback", "auth", 443, "/callback",
         std::nullopt},
        {"quorvanta:auth?code=x", "quorvanta:auth?code=x", std::nullopt, std::nullopt, "auth",
         "code=x"},
        {"quorvanta://localhost/index.html", "quorvanta://localhost/index.html", "localhost",
         std::nullopt, "/index.html", std::nullopt},
        {"mailto:Someone@Example.com", "mailto:Someone@Example.com", std::nullopt, std::nullopt,
         "Someone@Example.com", std::nullopt},
        {"tel:+1 555 0100", "tel:+1 555 0100", std::nullopt, std::nullopt, "+1 555 0100",
         std::nullopt},
        {"about:blank#x", "about:blank#x", std::nullopt, std::nullopt, "blank", std::nullopt},
        {"file:///C|/dir/", "file:///C:/dir/", "", std::nullopt, "/C:/dir/", std::nullopt},
        // Leading and trailing C0 controls and spaces go, tabs and newlines anywhere.
        {"  \thttps://app.exa\nmple.com/p\r\n ", "https://app.example.com/p", "app.example.com",
         std::nullopt, "/p", std::nullopt},
        {"", nullptr, std::nullopt, std::nullopt, "", std::nullopt},
        {"/desktop/signed-out", nullptr, std::nullopt, std::nullopt, "", std::nullopt},
        {"app.example.com/c/abc", nullptr, std::nullopt, std::nullopt, "", std::nullopt},
        {"https://", nullptr, std::nullopt, std::nullopt, "", std::nullopt},
        {"https://app.example.com:65536/", nullptr, std::nullopt, std::nullopt, "", std::nullopt},
        {"https://a b.com/", nullptr, std::nullopt, std::nullopt, "", std::nullopt},
        {"https://[::1/", nullptr, std::nullopt, std::nullopt, "", std::nullopt},
        {"https://1.2.3.256/", nullptr, std::nullopt, std::nullopt, "", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.input);
        const auto url = parse_url(row.input);
        if (row.href == nullptr) {
            EXPECT_FALSE(url) << url->href();
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), row.href);
        EXPECT_EQ(url_host(*url), row.host);
        EXPECT_EQ(url_port(*url), row.port);
        EXPECT_EQ(url_path(*url), row.path);
        EXPECT_EQ(url_query(*url), row.query);
    }
}

TEST(UrlParse, ReadsCredentialsAndFragment) {
    const auto url = parse_url("https://user:p%40ss:w@host/p?q#frag ment");
    ASSERT_TRUE(url);
    EXPECT_EQ(url_username(*url), "user");
    EXPECT_EQ(url_password(*url), "p%40ss%3Aw");
    EXPECT_EQ(url_fragment(*url), "frag%20ment");
    EXPECT_EQ(url->href(), "https://user:p%40ss%3Aw@host/p?q#frag%20ment");

    const auto without = parse_url("https://host/");
    ASSERT_TRUE(without);
    EXPECT_EQ(url_username(*without), "");
    EXPECT_EQ(url_password(*without), "");
    EXPECT_EQ(url_fragment(*without), std::nullopt);
}

TEST(UrlParse, ResolvesRelativeToABase) {
    const auto base = parse_url("https://app.example.com/c/abc/units?x=1#f");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> cases[] = {
        {"5", "https://app.example.com/c/abc/5"},
        {"../def", "https://app.example.com/c/def"},
        {"/auth/login", "https://app.example.com/auth/login"},
        {"?y=2", "https://app.example.com/c/abc/units?y=2"},
        {"#g", "https://app.example.com/c/abc/units?x=1#g"},
        {"", "https://app.example.com/c/abc/units?x=1"},
        {"//other.example/x", "https://other.example/x"},
        {"\\\\other.example\\x", "https://other.example/x"},
        {"https:5", "https://app.example.com/c/abc/5"},
        {"http:5", "http://0.0.0.5/"},
        {"quorvanta:x", "quorvanta:x"},
    };
    for (const auto& [input, href] : cases) {
        SCOPED_TRACE(input);
        const auto url = parse_url(input, &*base);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), href);
    }
    const auto opaque = parse_url("mailto:someone@example.com?subject=x");
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(parse_url("other", &*opaque));
    const auto with_fragment = parse_url("#top", &*opaque);
    ASSERT_TRUE(with_fragment);
    EXPECT_EQ(with_fragment->href(), "mailto:someone@example.com?subject=x#top");
}

TEST(UrlParse, ReadsInvalidUtf8AsReplacementCharacters) {
    const auto url = parse_url("https://host/a\xC3(\xFF?\xE2\x82#\xF0");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "https://host/a%EF%BF%BD(%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
    // In a host the replacement character is not allowed.
    EXPECT_FALSE(parse_url("https://ho\xFFst/"));
    EXPECT_FALSE(parse_url("https://ho%FFst/"));
}

// Labels longer than DNS allows are kept (VerifyDnsLength is false), mapped and normalized.
TEST(UrlParse, ConvertsInternationalLabelsOfAnyLength) {
    std::string cjk;
    for (int i = 0; i < 24; ++i) {
        cjk += "\u4E00\u4E8C\u4E09";
    }
    std::string devanagari;
    for (int i = 0; i < 30; ++i) {
        devanagari += "\u0915\u093F";
    }
    std::string decomposed;
    for (int i = 0; i < 40; ++i) {
        decomposed += "E\u0301";
    }
    const std::pair<std::string, std::string> cases[] = {
        {cjk,
         "xn--4gqaaaaaaaaaaaaaaaaaaaaaaa6rbbbbbbbbbbbbbbbbbbbbbbb684dcacccccccccccccccccccccc"},
        {devanagari, "xn--11baaaaaaaaaaaaaaaaaaaaaaaaaaaaa78jbabbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
        {decomposed, "xn--9caaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    };
    for (const auto& [label, ascii] : cases) {
        SCOPED_TRACE(ascii);
        const auto url = parse_url("https://" + label + ".example/");
        ASSERT_TRUE(url);
        EXPECT_EQ(url_host(*url), ascii + ".example");
    }
    // Still refused: a disallowed code point, a leading combining mark, a bidi violation.
    EXPECT_FALSE(parse_url("https://" + cjk + "\uFFFD.example/"));
    EXPECT_FALSE(parse_url("https://\u0301" + cjk + ".example/"));
    EXPECT_FALSE(parse_url("https://\u05D0" + cjk + ".example/"));
    // Beyond 4096 code points a domain that needs Punycode is refused.
    std::string huge;
    for (int i = 0; i < 4097; ++i) {
        huge += "\u4E00";
    }
    EXPECT_FALSE(parse_url("https://" + huge + "/"));
}

TEST(UrlParse, SerializesAPathWithoutHostThatWouldReadAsOne) {
    const auto url = parse_url("sc:/..//not-a-host/p");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "sc:/.//not-a-host/p");
    EXPECT_EQ(url_host(*url), std::nullopt);
    EXPECT_EQ(url_path(*url), "//not-a-host/p");
    const auto again = parse_url(url->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *url);
}

// A domain with non-ASCII text goes through IDNA label by label. ASCII code points in such a
// label are kept as they are (hosts do not use the STD3 rules), so the forbidden ones (NUL,
// controls, "%" decoded from an escape, "<") fail the host, and NUL does not end the label.
TEST(UrlParse, RefusesNulAndForbiddenCodePointsInLabelsWithNonAsciiText) {
    const std::string_view cases[] = {
        "http://go\0\u200D.com/"sv,   "http://go%00\u200D.com/"sv, "http://go\0\u00E9.com/"sv,
        "http://\u00E9%00/"sv,
        "http://\u00E9\0.1.2.3/"sv,  // not the IPv4 address 1.2.3.x
        "http://1.2.3.4%00\u00E9/"sv, "http://\u00E9%01x/"sv,      "http://\u00E9%20x/"sv,
        "http://a\u00E9%7F/"sv,       "http://a<\u00E9/"sv,
    };
    for (const std::string_view input : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(input)));
        const auto url = parse_url(input);
        EXPECT_FALSE(url) << url->href();
    }
}

TEST(UrlParse, KeepsAsciiSymbolsInLabelsWithNonAsciiText) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://a~\u00E9.com/", "http://xn--a~-cja.com/"},
        {"http://\u00E9!\"$&'()*+,;=_`{}~/", "http://xn--!\"$&'()*+,;=_`{}~-9sb/"},
        {"http://{\u00E9}/", "http://xn--{}-bja/"},
        {"http://\u00C9~/", "http://xn--~-9fa/"},
        {"http://\u00E9.a~/", "http://xn--9ca.a~/"},
        // A symbol before a combining mark: the label does not begin with the mark.
        {"http://+\u0308/", "http://xn--+-ccb/"},
        // "<", "=" and ">" compose with U+0338, also across an ignored soft hyphen.
        {"http://\u00E9=\u0338/", "http://xn--9ca842o/"},
        {"http://a<\u0338\u00E9/", "http://xn--a-bga658w/"},
        {"http://=\u00AD\u0338/", "http://xn--1ch/"},
        // The bidi rules still apply: neutral symbols inside a right-to-left label, but no
        // right-to-left letter in a label that begins left-to-right.
        {"http://\u05D0~\u05D1/", "http://xn--~-zhce/"},
        {"http://a~\u05D0/", nullptr},
        {"http://ex\uFDFDmple/", "http://xn--exmple-x248a/"},
    };
    for (const auto& [input, href] : cases) {
        SCOPED_TRACE(input);
        const auto url = parse_url(input);
        if (href == nullptr) {
            EXPECT_FALSE(url) << url->href();
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), href);
    }
}

// In a domain with a right-to-left label every label passes the bidi rules, the ASCII ones
// too: they begin with a letter and end with a letter or digit. A domain that is all ASCII
// is only lower-cased.
TEST(UrlParse, AppliesTheBidiRulesToAsciiLabelsOfRightToLeftDomains) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://a1.\u05D0/", "http://a1.xn--4db/"},
        {"http://1.2.3.\u05D0/", nullptr},
        {"http://a-.\u05D0/", nullptr},
        {"http://\u0627.$j/", nullptr},
        {"http://1.xn--4db.\u00E9/", nullptr},
        {"http://1.xn--4db/", "http://1.xn--4db/"},
        // Extended Arabic-Indic digits are European numbers and Arabic marks are
        // non-spacing marks: neither makes a label right-to-left.
        {"http://1.2.\u06F0/", "http://1.2.xn--dmb/"},
        {"http://0X7F.0{\u06D9.0X7G/", "http://0x7f.xn--0{-m8d.0x7g/"},
    };
    for (const auto& [input, href] : cases) {
        SCOPED_TRACE(input);
        const auto url = parse_url(input);
        if (href == nullptr) {
            EXPECT_FALSE(url) << url->href();
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), href);
    }
}

// UTS #46 as the URL Standard calls it, one row per class of host where a partial
// implementation goes wrong, and the later changes of UTS #46 and Unicode that are applied
// on top of the IDNA library's tables (Unicode 15.0).
TEST(UrlParse, FollowsUts46AsTheUrlStandardCallsIt) {
    const std::string long_right_to_left = "http://" + [] {
        std::string label;
        for (int i = 0; i < 64; ++i) {
            label += "\u05D0";
        }
        return label;
    }() + "1/";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        // Bidi rules over the whole domain: a label that begins with a digit.
        {"http://1\u00E9.\u05D0/", std::nullopt},
        // Rule 4 inside a right-to-left label: European and Arabic-Indic digits together.
        {"http://\u05D01\u0663/", std::nullopt},
        // Mapped to ASCII symbols, which are kept.
        {"http://\u2474\u00E9/", "http://xn--(1)-dma/"},
        // Punycode: a leading "-" is no delimiter; the decoded label must not begin with "xn--".
        {"http://\u00E9.xn---9ca/", std::nullopt},
        {"http://\u00E9.xn--xn---epa/", std::nullopt},
        // A mark that only IDNA2008 refuses.
        {"http://\u05D0\u0489/", "http://xn--s3a76d/"},
        // A fullwidth hyphen maps to "-", which may begin a label.
        {"http://\uFF0Da/", "http://-a/"},
        // Long labels: no DNS length limit.
        {long_right_to_left, "http://xn--1-zhc" + std::string(63, 'a') + "/"},
        // Unicode 14 is in the tables; Unicode 16 is not, and is refused as the web engine does.
        {"http://a\u9FF9/", "http://xn--a-5w0e/"},
        {"http://\U00013D0D.com/", std::nullopt},
        // Since UTS #46 15.1: U+1E9E maps to "\u00DF", invisible operators are ignored, U+1806
        // is valid; since Unicode 16, U+1171E is a left-to-right spacing mark.
        {"http://\u1E9E/", "http://xn--zca/"},
        {"http://a\u2061b/", "http://ab/"},
        {"http://a\u1806/", "http://xn--a-f3j/"},
        {"http://\u00E9.xn--c6e/", "http://xn--9ca.xn--c6e/"},
        {"http://\u00E9.xn---c6e/", std::nullopt},
        {"http://\u00E9.\uFF58\uFF4E\uFF0D-c6e/", "http://xn--9ca.xn--c6e/"},  // fullwidth
        {"http://\u00E9.\uFF58\uFF4E--4db6401l/", std::nullopt},               // U+05D0 U+1171E
        {"http://a\u2E5D\u1806/", "http://xn--a-f3j873j/"},  // with U+1806's stand-in
        {"http://\u05D0\U0001171E/", std::nullopt},
    };
    for (const auto& [input, href] : cases) {
        SCOPED_TRACE(input);
        const auto url = parse_url(input);
        if (!href) {
            EXPECT_FALSE(url) << url->href();
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), *href);
    }
}

// Labels that begin with "xn--" in a domain that needs IDNA: ASCII only, valid Punycode,
// decoding to a valid label that is not all ASCII.
TEST(UrlParse, ChecksPunycodeLabelsInDomainsThatNeedIdna) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://\u00E9.xn--zca/", "http://xn--9ca.xn--zca/"},
        {"http://\u00E9.XN--pN--pkxcvks/", "http://xn--9ca.xn--pn--pkxcvks/"},
        {"http://\u00E9.XN--A-YOC/", nullptr},
        {"http://\u00E9.xn--a/", nullptr},
        {"http://\u00E9.xn--pokxncvks,/", nullptr},
        {"http://xn--zca~\u00E9/", nullptr},
        {"http://xn--\u00E9/", nullptr},
        // UTS #46 looks for "xn--" once the label is mapped.
        {"http://xn--zca\u212A/", "http://xn--zcak/"},
        {"http://x\u00ADn--zca/", "http://xn--zca/"},
        {"http://a.b.xn--pookxncv,k\u212A/", nullptr},
        // A domain that is all ASCII is only lower-cased.
        {"http://XN--a.com/", "http://xn--a.com/"},
    };
    for (const auto& [input, href] : cases) {
        SCOPED_TRACE(input);
        const auto url = parse_url(input);
        if (href == nullptr) {
            EXPECT_FALSE(url) << url->href();
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), href);
    }
}

TEST(UrlParse, ComparesBySerialization) {
    EXPECT_EQ(*parse_url("HTTPS://Example.com:443"), *parse_url("https://example.com/"));
    EXPECT_NE(*parse_url("https://example.com/#a"), *parse_url("https://example.com/"));
    EXPECT_NE(*parse_url("quorvanta://Auth"), *parse_url("quorvanta://auth"));
}

TEST(UrlOrigin, SerializesTupleAndOpaqueOrigins) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://App.Example.com:443/x?y#z", "https://app.example.com"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"ws://example.com:81/", "ws://example.com:81"},
        {"blob:https://example.com/uuid", "https://example.com"},
        {"blob:quorvanta://localhost/x", "null"},
        {"file:///C:/x", "null"},
        {"quorvanta://localhost/index.html", "null"},
        {"mailto:x@example.com", "null"},
    };
    for (const auto& [input, origin] : cases) {
        SCOPED_TRACE(input);
        const auto url = parse_url(input);
        ASSERT_TRUE(url);
        EXPECT_EQ(url_origin(*url), origin);
    }
}

TEST(UrlQueryPairs, AppendsSerializedPairsToTheQuery) {
    struct Case {
        const char* input;
        const char* href;
    };
    const Case cases[] = {
        {"https://app.example.com/api/desktop/alerts",
         "https://app.example.com/api/desktop/alerts?community=north+county&since=17"},
        {"https://app.example.com/api/desktop/alerts?",
         "https://app.example.com/api/desktop/alerts?community=north+county&since=17"},
        {"https://app.example.com/api?x=1#frag",
         "https://app.example.com/api?x=1&community=north+county&since=17#frag"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.input);
        auto url = parse_url(row.input);
        ASSERT_TRUE(url);
        append_query_pairs(*url, {{"community", "north county"}, {"since", "17"}});
        EXPECT_EQ(url->href(), row.href);
        EXPECT_EQ(url->fragment(), parse_url(row.href)->fragment());
        // The result reads back as the same URL, part by part.
        const auto again = parse_url(url->href());
        ASSERT_TRUE(again);
        EXPECT_EQ(url->query(), again->query());
        EXPECT_EQ(url->path(), again->path());
    }
    auto unchanged = parse_url("https://app.example.com/api");
    append_query_pairs(*unchanged, QueryPairs{});
    EXPECT_EQ(unchanged->href(), "https://app.example.com/api");
    EXPECT_EQ(url_query(*unchanged), std::nullopt);
}

}  // namespace
}  // namespace quorvanta::base
