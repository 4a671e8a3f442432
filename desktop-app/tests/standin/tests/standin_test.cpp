// The stand-in as an HTTP proxy, seen through a plain libcurl client.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <quorvanta/test_support/https_standin.hpp>

namespace quorvanta::test_support {
namespace {

struct CurlRelease {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};

std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct Fetched {
    CURLcode code = CURLE_FAILED_INIT;
    long status = 0;
    std::string body;
};

Fetched fetch_through_proxy(const HttpsStandin& standin, const std::string& url) {
    std::unique_ptr<CURL, CurlRelease> easy(curl_easy_init());
    Fetched fetched;
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, standin.proxy_url().c_str());
    curl_easy_setopt(easy.get(), CURLOPT_CAINFO, standin.ca_file().c_str());
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &fetched.body);
    fetched.code = curl_easy_perform(easy.get());
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &fetched.status);
    return fetched;
}

TEST(HttpsStandinTest, TunnelsConnectRequestsForItsHostNamesToItself) {
    auto started = HttpsStandin::start();
    ASSERT_TRUE(started) << started.error();
    auto& standin = **started;
    standin.script("GET", "/c/demo", StandinReply{200, {{"Content-Type", "text/html"}}, "<p>demo"});

    const Fetched page = fetch_through_proxy(standin, "https://cad.quorvanta.app/c/demo?x=1");
    ASSERT_EQ(page.code, CURLE_OK) << curl_easy_strerror(page.code);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<p>demo");
    EXPECT_EQ(standin.tunnels(), (std::vector<std::string>{"cad.quorvanta.app:443"}));
    ASSERT_EQ(standin.requests().size(), 1u);
    EXPECT_EQ(standin.requests().front().path, "/c/demo");
    EXPECT_EQ(standin.requests().front().query, "x=1");

    // Hosts it does not stand in for are refused, not forwarded anywhere.
    const Fetched elsewhere = fetch_through_proxy(standin, "https://example.org/");
    EXPECT_NE(elsewhere.code, CURLE_OK);
    EXPECT_EQ(standin.tunnels().size(), 1u);
    EXPECT_EQ(standin.requests().size(), 1u);
}

}  // namespace
}  // namespace quorvanta::test_support
