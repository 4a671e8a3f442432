// application/x-www-form-urlencoded: the parser and the serializer.

#include <gtest/gtest.h>

#include <string>

#include <quorvanta/base/url.hpp>

namespace quorvanta::base {
namespace {

TEST(FormUrlencoded, ParsesPairs) {
    struct Case {
        const char* query;
        QueryPairs pairs;
    };
    const Case cases[] = {
        {"code=abc&state=xyz", {{"code", "abc"}, {"state", "xyz"}}},
        {"", {}},
        {"&&a=1&&", {{"a", "1"}}},
        {"code", {{"code", ""}}},
        {"code=", {{"code", ""}}},
        {"=x", {{"", "x"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"code=a+b%2Fc", {{"code", "a b/c"}}},
        {"%63ode=1&Code=2", {{"code", "1"}, {"Code", "2"}}},
        {"reason=re%76oked", {{"reason", "revoked"}}},
        {"a=%2B+%20", {{"a", "+  "}}},
        // Escapes that are not two hexadecimal digits stay as written.
        {"a=%zz%4&b=%", {{"a", "%zz%4"}, {"b", "%"}}},
        {"name=%C3%A9", {{"name", "\xC3\xA9"}}},
        // Invalid UTF-8, escaped or not, becomes U+FFFD.
        {"a=%FF&b=%C3&c=\xE2\x82",
         {{"a", "\xEF\xBF\xBD"}, {"b", "\xEF\xBF\xBD"}, {"c", "\xEF\xBF\xBD"}}},
        {"%C3=%A9", {{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}}},
        // A "?" is data here: callers pass the query without it.
        {"?a=1", {{"?a", "1"}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.query);
        EXPECT_EQ(parse_query_text(row.query), row.pairs);
    }
}

TEST(FormUrlencoded, SerializesEveryByteButTheKeptOnes) {
    struct Case {
        const char* text;
        const char* encoded;
    };
    const Case cases[] = {
        {"Front Desk PC #2", "Front+Desk+PC+%232"},
        {"AZaz09*-._", "AZaz09*-._"},
        {"~!'()&=+/?%", "%7E%21%27%28%29%26%3D%2B%2F%3F%25"},
        {"\xC3\xA9", "%C3%A9"},
        {"\x01\x7F\xFF", "%01%7F%FF"},
        {"", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        std::string out = "prefix:";
        append_form_urlencoded(out, row.text);
        EXPECT_EQ(out, std::string("prefix:") + row.encoded);
    }
}

TEST(FormUrlencoded, SerializesPairsInOrder) {
    EXPECT_EQ(serialize_query_pairs({{"challenge", "c-1"}, {"state", "s_2"}, {"device", "PC é"}}),
              "challenge=c-1&state=s_2&device=PC+%C3%A9");
    EXPECT_EQ(serialize_query_pairs(QueryPairs{{"", ""}, {"a", ""}}), "=&a=");
    EXPECT_EQ(serialize_query_pairs(QueryPairs{}), "");
}

TEST(FormUrlencoded, SerializedPairsParseBack) {
    const QueryPairs pairs = {
        {"code", "a b+c/d=e&f"}, {"state", "%41"}, {"", "\xE2\x82\xAC"}, {"k", ""}};
    EXPECT_EQ(parse_query_text(serialize_query_pairs(pairs)), pairs);
}

}  // namespace
}  // namespace quorvanta::base
