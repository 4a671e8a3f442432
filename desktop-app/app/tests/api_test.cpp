#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include <quorvanta/app/api.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/platform/memory/credentials_memory.hpp>
#include <quorvanta/test_support/app/service_standin.hpp>

namespace quorvanta::app {
namespace {

using test_support::StandinBehaviour;
using test_support::StandinReply;
using testing::RequestLog;
using testing::run_to_end;
using testing::service_standin;

// What the shared client is built with; the tests' overrides shorten it only for them.
TEST(SharedClient, WaitsTenSecondsToConnectAndThirtyInAllAndHasNoStallLimit) {
    using std::chrono::milliseconds;
    // The client is built once, by the first call: the stand-in's overrides go in first.
    (void)service_standin();
    // requested_limits reports what the client asked for; converting to milliseconds lets the
    // expectations be plain numbers.
    const platform::HttpLimits limits = http_client().requested_limits();
    auto ms = [](platform::Duration duration) {
        return std::chrono::duration_cast<milliseconds>(duration).count();
    };
    EXPECT_EQ(ms(limits.connect_timeout), 10000);
    EXPECT_EQ(ms(limits.total_timeout), 30000);
    EXPECT_EQ(ms(limits.stall_time), 0);
}

// Every origin, with zero, one or two trailing slashes, must give exactly one slash between origin
// and path.
TEST(ApiEndpoint, DropsEveryTrailingSlashOfTheOrigin) {
    for (const char* origin : {"https://cad.quorvanta.app", "https://cad.quorvanta.app/",
                               "https://cad.quorvanta.app//"}) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(api_endpoint(origin, "/api/desktop/token"),
                  "https://cad.quorvanta.app/api/desktop/token");
    }
    // Only trailing slashes are dropped: a path on the origin stays, so "/x//" joined with "/p"
    // gives "/x/p".
    EXPECT_EQ(api_endpoint("https://a.example/x//", "/p"), "https://a.example/x/p");
}

TEST(ApiUrl, AppendsFormEncodedPairsInOrder) {
    // Form encoding turns the space into '+' and the ampersand into %26, so the value cannot split
    // into a second pair.
    auto one = api_url("https://cad.quorvanta.app//", "/api/desktop/cad", {{"community", "a b&c"}});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->href(), "https://cad.quorvanta.app/api/desktop/cad?community=a+b%26c");

    // Pairs keep their given order, joined by '&', and colons in a value become %3A.
    auto two = api_url("https://cad.quorvanta.app", "/api/desktop/alerts",
                       {{"community", "fd"}, {"since", "2026-12-16T09:00:00Z"}});
    ASSERT_TRUE(two);
    EXPECT_EQ(
        two->href(),
        "https://cad.quorvanta.app/api/desktop/alerts?community=fd&since=2026-12-16T09%3A00%3A00Z");

    // A host containing a space does not parse, so api_url returns an error instead of a URL, and
    // the kind is Http.
    auto broken = api_url("https://exa mple", "/api", {{"community", "x"}});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), ApiError::Http);
}

// Reduces a response to what the cases compare: an error kind, or the status on success.
struct Outcome {
    std::optional<ApiError> error;  // none: success
    std::uint16_t status = 0;
};

// Sends a GET to the path on the service origin, with a bearer header only when a key is given,
// and keeps just the classification send_api_request made.
platform::Task<Outcome> send_get(std::string path, std::optional<std::string> bearer) {
    platform::HttpRequest request = http_client().http_request(
        platform::HttpMethod::Get, api_endpoint(core::k_service_origin, path));
    if (bearer) {
        request.add_bearer_header(*bearer);
    }
    auto response = co_await send_api_request(std::move(request));
    if (!response) {
        // A failure carries no response, so the status stays zero.
        co_return Outcome{response.error(), 0};
    }
    co_return Outcome{std::nullopt, response->status()};
}

TEST(SendApiRequest, SeparatesSuccessFromEachKindOfFailure) {
    platform::memory::ManualRuntime runtime;
    platform::ScopedSharedRuntime scoped(runtime);
    auto& standin = service_standin();

    // This 401 body breaks off partway; the case below expects Unauthorized, so a partial body is
    // never read as revoked.
    StandinReply dropped_401 = StandinReply::json(401, R"({"error":"revoked","pad":"xxxxxxxx"})");
    dropped_401.behaviour = StandinBehaviour::DropMidBody;
    StandinReply no_answer = StandinReply::json(200, "{}");
    no_answer.behaviour = StandinBehaviour::DropBeforeAnswer;
    // API requests never follow a redirect, not even to the service itself.
    const std::string moved_path = "/api/test/moved-here";
    standin.script("GET", moved_path, StandinReply::json(200, "{}"));
    // A redirect to a scripted path on the service itself; the loop checks that target is never
    // requested.
    StandinReply redirect{302, {{"Location", "https://cad.quorvanta.app" + moved_path}}, ""};

    struct Case {
        const char* label;
        StandinReply reply;
        std::optional<ApiError> expected;
    };
    // The rules pinned here: any 2xx succeeds; a 401 is Revoked only when the whole body, white
    // space aside, is JSON whose error is the lowercase string "revoked", otherwise Unauthorized;
    // a 403 is Banned only for "banned"; other statuses, redirects included, are Http; no answer
    // is Network.
    const Case cases[] = {
        {"200", StandinReply::json(200, "{}"), std::nullopt},
        {"204", StandinReply{204, {}, "", {}, StandinBehaviour::Answer}, std::nullopt},
        {"299", StandinReply::json(299, "{}"), std::nullopt},
        {"300", StandinReply::json(300, "{}"), ApiError::Http},
        {"302 to the service", redirect, ApiError::Http},
        {"401 revoked", StandinReply::json(401, R"({"error":"revoked"})"), ApiError::Revoked},
        {"401 revoked, spaced", StandinReply::json(401, " {\"error\":\"revoked\"}\r\n"),
         ApiError::Revoked},
        {"401 Revoked", StandinReply::json(401, R"({"error":"Revoked"})"), ApiError::Unauthorized},
        {"401 html", StandinReply{401, {{"Content-Type", "text/html"}}, "<html></html>", {}, {}},
         ApiError::Unauthorized},
        {"401 empty", StandinReply{401, {}, "", {}, StandinBehaviour::Answer},
         ApiError::Unauthorized},
        {"401 trailing text", StandinReply::json(401, R"({"error":"revoked"} x)"),
         ApiError::Unauthorized},
        {"401 error number", StandinReply::json(401, R"({"error":7})"), ApiError::Unauthorized},
        {"401 body breaks off", dropped_401, ApiError::Unauthorized},
        {"403 banned", StandinReply::json(403, R"({"error":"banned"})"), ApiError::Banned},
        {"403 other", StandinReply::json(403, R"({"error":"forbidden"})"), ApiError::Http},
        {"403 empty", StandinReply{403, {}, "", {}, StandinBehaviour::Answer}, ApiError::Http},
        {"404", StandinReply::json(404, "{}"), ApiError::Http},
        {"500 revoked", StandinReply::json(500, R"({"error":"revoked"})"), ApiError::Http},
        {"no answer", no_answer, ApiError::Network},
    };
    int index = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        // A distinct path per case keeps earlier scripts from answering this request and keeps the
        // log to this case.
        const std::string path = "/api/test/classify-" + std::to_string(index++);
        standin.script("GET", path, row.reply);
        RequestLog log;
        const Outcome outcome = run_to_end(runtime, send_get(path, "key-1"));
        EXPECT_EQ(outcome.error, row.expected);
        auto seen = log.requests(path);
        // Exactly one request each time: no failure kind is retried.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(log.requests(moved_path).empty());
        // Every request carries the JSON Accept header, the program's user agent and the bearer
        // key, whatever its outcome.
        EXPECT_EQ(seen[0].header("Accept"), "application/json");
        EXPECT_EQ(seen[0].header("User-Agent"), "Quorvanta-Desktop/0.2.0");
        EXPECT_EQ(seen[0].header("Authorization"), "Bearer key-1");
    }
}

// A newline cannot go into a header, so the request fails as Network before it is sent; the empty
// log for the scripted path shows nothing arrived.
TEST(SendApiRequest, AKeyAHeaderCannotCarryFailsAsNetworkWithoutARequest) {
    platform::memory::ManualRuntime runtime;
    platform::ScopedSharedRuntime scoped(runtime);
    service_standin().script("GET", "/api/test/control", StandinReply::json(200, "{}"));
    RequestLog log;
    const Outcome outcome =
        run_to_end(runtime, send_get("/api/test/control", std::string("bad\nkey")));
    EXPECT_EQ(outcome.error, ApiError::Network);
    EXPECT_TRUE(log.requests("/api/test/control").empty());
}

TEST(HttpClient, AJsonBodyWritesInvalidUtf8AsReplacementCharacters) {
    auto request = http_client().http_request(
        platform::HttpMethod::Post, api_endpoint(core::k_service_origin, "/api/desktop/token"));
    // The os value holds two invalid UTF-8 runs, each written as one replacement character; the
    // JSON object orders its keys, so code comes before os.
    request.json_body(nlohmann::json{{"os", "Caf\xE9 \xE2\x82 OS"}, {"code", "c"}});
    EXPECT_EQ(request.body(), "{\"code\":\"c\",\"os\":\"Caf\xEF\xBF\xBD \xEF\xBF\xBD OS\"}");
}

TEST(HttpClient, ConcurrentFirstCallsShareOneClient) {
    // Both threads wait on one shared future so their first calls to http_client race; they must
    // get the same client, and so must a later call.
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto ask = [start] {
        start.wait();
        return &http_client();
    };
    auto first = std::async(std::launch::async, ask);
    auto second = std::async(std::launch::async, ask);
    go.set_value();
    const platform::HttpClient* one = first.get();
    EXPECT_EQ(one, second.get());
    EXPECT_EQ(&http_client(), one);
}

// --- device key store

platform::CredentialEntry key_entry() {
    // The attributes the device key is kept under; the tests read the store directly through this
    // entry.
    return {"Quorvanta", "device-key"};
}

TEST(DeviceKey, StoresReadsReplacesAndDeletesOneEntry) {
    platform::memory::MemoryCredentialStore store;
    // An empty store is a successful read with no key, not an error.
    auto empty = read_device_key(store);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, std::nullopt);

    ASSERT_TRUE(store_device_key(store, "first"));
    // Storing again replaces the value, so one entry remains; non-ASCII keys round-trip byte for
    // byte.
    ASSERT_TRUE(store_device_key(store, "zw\xC3\xB6lf-\xF0\x9F\x94\x91"));
    EXPECT_EQ(store.entry_count(), 1U);
    EXPECT_EQ(store.stored(key_entry()), "zw\xC3\xB6lf-\xF0\x9F\x94\x91");
    auto read = read_device_key(store);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "zw\xC3\xB6lf-\xF0\x9F\x94\x91");

    EXPECT_TRUE(delete_device_key(store));
    // Deleting an absent key still succeeds, so delete can be repeated.
    EXPECT_TRUE(delete_device_key(store));
    auto gone = read_device_key(store);
    ASSERT_TRUE(gone);
    EXPECT_EQ(*gone, std::nullopt);
}

TEST(DeviceKey, ForeignAndEmptyEntriesAndStoreFailures) {
    platform::memory::MemoryCredentialStore store;
    // An entry with an empty value reads as no key.
    store.put_raw(key_entry(), "");
    auto empty = read_device_key(store);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, std::nullopt);

    // A value written under the same entry by another client is returned as it stands.
    store.put_raw(key_entry(), "written-elsewhere");
    auto foreign = read_device_key(store);
    ASSERT_TRUE(foreign);
    EXPECT_EQ(*foreign, "written-elsewhere");

    // A locked store makes reads and deletes fail rather than report no key.
    store.set_locked(true);
    EXPECT_FALSE(read_device_key(store));
    EXPECT_FALSE(delete_device_key(store));
    store.set_locked(false);

    // fail_next fails the next store call; the read's error text carries the store's own message.
    store.fail_next({platform::CredentialErrorKind::Unavailable, "no secret service"});
    auto failed = read_device_key(store);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("no secret service"), std::string::npos);

    // Too long for the store: nothing changes.
    EXPECT_FALSE(store_device_key(store, std::string(1281, 'k')));
    EXPECT_EQ(store.stored(key_entry()), "written-elsewhere");
}

}  // namespace
}  // namespace quorvanta::app
