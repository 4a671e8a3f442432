// The URL parser on the kinds of addresses the program reads, and the parts it reads of them.

#include <gtest/gtest.h>

#include <quorvanta/base/url.hpp>

namespace quorvanta::base {
namespace {

TEST(UrlParse, ReadsThePartsOfAServiceAddress) {
    const auto url = parse_url("HTTPS://App.Example.COM:443/c/abc?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "https://app.example.com/c/abc?x=1#top");
    EXPECT_EQ(url_scheme(*url), "https");
    EXPECT_EQ(url_host(*url), "app.example.com");
    EXPECT_EQ(url_port(*url), std::nullopt);
    EXPECT_EQ(url_path(*url), "/c/abc");
    EXPECT_EQ(url_query(*url), "x=1");
    EXPECT_EQ(url_fragment(*url), "top");
}

}  // namespace
}  // namespace quorvanta::base
