#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <quorvanta/platform/http.hpp>
#include <quorvanta/platform/memory/manual_runtime.hpp>
#include <quorvanta/platform/runtime.hpp>
#include <quorvanta/platform/test_hooks.hpp>
#include <quorvanta/test_support/files.hpp>
#include <quorvanta/test_support/https_standin.hpp>
#include <quorvanta/test_support/processes.hpp>
#include <quorvanta/test_support/time_factor.hpp>

namespace quorvanta::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::HttpsStandin;
using test_support::StandinBehaviour;
using test_support::StandinReply;

constexpr std::string_view k_user_agent = "Quorvanta-Desktop/0.2.0";

// What one request came to: the transport error before an answer, or the status,
// headers and the body (or the error met while reading it).
struct Exchange {
    // Set only when no response arrived, in which case status, headers and body keep their
    // defaults.
    std::optional<HttpError> error;
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;
    std::optional<std::string> content_type;
    // Set when the response arrived but reading its body failed. The status and headers then stay
    // valid.
    std::optional<HttpError> body_error;
    std::string body;
};

Task<Exchange> exchange(HttpRequest request) {
    Exchange result;
    // A status of 4xx or 5xx still counts as a response here. Only a failure before any answer
    // takes this branch.
    auto response = co_await await_response(send_request(std::move(request)));
    if (!response) {
        result.error = response.error();
        co_return result;
    }
    result.status = response->status();
    result.headers = response->headers();
    if (auto type = response->header("content-type")) {
        result.content_type = std::string(*type);
    }
    // The body is read only after the headers have been taken, so a failure mid-body still leaves
    // the status and headers in result.
    auto body = co_await read_response_bytes(*response);
    if (body) {
        result.body = std::move(*body);
    } else {
        result.body_error = body.error();
    }
    co_return result;
}

// Runs the exchange on a manual runtime: run_until_idle waits for the transfer.
Exchange run_exchange(HttpRequest request) {
    memory::ManualRuntime runtime;
    auto handle = runtime.spawn_task(exchange(std::move(request)));
    // Waits until no task is ready and no transfer is pending, so the coroutine has finished by
    // the time this returns, unless it is stuck.
    runtime.run_until_idle();
    auto outcome = handle.try_take();
    // Both layers must hold a value: the task must have finished, and it must have produced an
    // Exchange.
    if (!outcome || !*outcome) {
        ADD_FAILURE() << "the exchange did not finish";
        // A default Exchange has status 0 and no error, so the caller's own checks then fail as
        // well.
        return {};
    }
    return std::move(**outcome);
}

class HttpTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { init_tls(); }

    void SetUp() override {
        auto started = HttpsStandin::start();
        ASSERT_TRUE(started) << started.error();
        m_standin = std::move(*started);
    }

    HttpClientBuilder standin_builder(Duration connect = 10s, Duration total = 30s) {
        HttpClientBuilder builder = http_client_builder();
        builder.set_user_agent(std::string(k_user_agent))
            .set_connect_timeout(connect)
            .set_total_timeout(total)
            .add_trusted_ca_file(m_standin->ca_file());
        for (const auto& [from, to] : m_standin->connect_to()) {
            builder.add_connect_to(from, to);
        }
        return builder;
    }

    // The client is returned by value, so a build failure has nothing to return. The failure is
    // recorded first and the process then aborts.
    HttpClient client(Duration connect = 10s, Duration total = 30s) {
        auto built = build_http_client(standin_builder(connect, total));
        if (!built) {
            ADD_FAILURE() << "no client: " << describe_http_error(built.error());
            std::abort();
        }
        return *built;
    }

    Exchange run(HttpRequest request) { return run_exchange(std::move(request)); }

    std::unique_ptr<HttpsStandin> m_standin;
};

TEST_F(HttpTest, RequestCarriesMethodPathHeadersUserAgentAndJsonBody) {
    m_standin->script("POST", "/api/desktop/session",
                      StandinReply::json(200, R"({"url":"https://cad.quorvanta.app/c/x"})"));
    auto request = client().http_request(HttpMethod::Post,
                                         "https://cad.quorvanta.app/api/desktop/session?v=1");
    request.add_bearer_header("device-key-1")
        .set_request_header("Accept", "application/json")
        .json_body(R"({"app_version":"0.2.0","community":"x"})");

    const Exchange result = run(std::move(request));
    ASSERT_FALSE(result.error) << describe_http_error(*result.error);
    EXPECT_EQ(result.status, 200);
    // json_body makes the request carry Content-Type application/json, and the scripted JSON reply
    // answers with the same type.
    EXPECT_EQ(result.content_type, "application/json");
    ASSERT_FALSE(result.body_error) << describe_http_error(*result.body_error);
    EXPECT_EQ(result.body, R"({"url":"https://cad.quorvanta.app/c/x"})");

    const auto requests = m_standin->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& seen = requests.front();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/api/desktop/session");
    EXPECT_EQ(seen.query, "v=1");
    EXPECT_EQ(seen.header("User-Agent"), k_user_agent);
    EXPECT_EQ(seen.header("Authorization"), "Bearer device-key-1");
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("Host"), "cad.quorvanta.app");
    // The client must not add an Expect header to a request that carries a body.
    EXPECT_FALSE(seen.header("Expect"));
    EXPECT_EQ(seen.body, R"({"app_version":"0.2.0","community":"x"})");
}

TEST_F(HttpTest, EachMethodIsSentAsItsOwnVerb) {
    struct Case {
        HttpMethod method;
        std::string_view verb;
        std::string body;
    };
    const Case cases[] = {
        {HttpMethod::Get, "GET", ""},   {HttpMethod::Delete, "DELETE", ""},
        {HttpMethod::Put, "PUT", "{}"}, {HttpMethod::Patch, "PATCH", "[1]"},
        {HttpMethod::Head, "HEAD", ""}, {HttpMethod::Post, "POST", ""},
    };
    // One client serves every row. Each row rescripts the same path for its own verb and checks
    // the newest recorded request.
    auto shared = client();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.verb);
        m_standin->script(std::string(row.verb), "/api/desktop/device", StandinReply{204, {}, ""});
        auto request = shared.http_request(row.method, m_standin->url("/api/desktop/device"));
        if (!row.body.empty()) {
            request.json_body(row.body);
        }
        const Exchange result = run(std::move(request));
        ASSERT_FALSE(result.error) << describe_http_error(*result.error);
        EXPECT_EQ(result.status, 204);
        const auto requests = m_standin->requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().method, row.verb);
        EXPECT_EQ(requests.back().body, row.body);
    }
}

TEST_F(HttpTest, ErrorStatusesAreAnswersWithReadableBodies) {
    struct Case {
        int status;
        std::string body;
    };
    // Redirect, client-error and server-error statuses all come back as plain answers with their
    // bodies intact, including an HTML body and an empty one.
    const Case cases[] = {{401, R"({"error":"revoked"})"},
                          {403, R"({"error":"banned"})"},
                          {500, "<html>oops</html>"},
                          {300, ""}};
    auto shared = client();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.status);
        m_standin->script("GET", "/api/desktop/alerts", StandinReply::json(row.status, row.body));
        const Exchange result = run(
            shared.http_request(HttpMethod::Get, m_standin->url("/api/desktop/alerts?since=1")));
        ASSERT_FALSE(result.error) << describe_http_error(*result.error);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.body, row.body);
    }
}

TEST_F(HttpTest, SequentialRequestsReuseOneConnection) {
    m_standin->script("GET", "/api/desktop/cad", StandinReply::json(200, "{}"));
    auto shared = client();
    for (int i = 0; i < 3; ++i) {
        const Exchange result = run(shared.http_request(
            HttpMethod::Get, "https://cad.quorvanta.app/api/desktop/cad?community=a"));
        ASSERT_FALSE(result.error) << describe_http_error(*result.error);
    }
    const auto requests = m_standin->requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& seen : requests) {
        // All three requests must be recorded on the connection that carried the first.
        EXPECT_EQ(seen.connection, requests.front().connection);
    }
    EXPECT_EQ(m_standin->connection_count(), 1u);
}

// Redirects are answers unless the client was built to follow them, and then only from
// https to https and at most as many in a row as it was told.
TEST_F(HttpTest, RedirectsAreFollowedOnlyWhenAskedAndOnlyToHttps) {
    const std::string base = "https://quorvanta.app/desktop-releases/";
    // hop-N redirects to hop-(N+1); hop-9 answers.
    for (int hop = 0; hop < 9; ++hop) {
        m_standin->script("GET", "/desktop-releases/hop-" + std::to_string(hop),
                          StandinReply{302, {{"Location", "hop-" + std::to_string(hop + 1)}}, ""});
    }
    m_standin->script("GET", "/desktop-releases/hop-9", StandinReply::json(200, R"({"v":1})"));
    m_standin->script(
        "GET", "/desktop-releases/to-http",
        StandinReply{301, {{"Location", m_standin->url("/x").replace(0, 5, "http")}}, ""});
    struct Case {
        std::string_view name;
        int follow;
        std::string start;
        std::optional<HttpErrorKind> error;
        std::uint16_t status;
        std::size_t requests;
    };
    // With a limit of 5 and a start at hop-3, hops 3 to 8 are requested (6 requests) and the sixth
    // redirect fails, so hop-9 is never asked for. A limit of 0 returns the first 302 as the
    // answer.
    const Case cases[] = {
        {"not followed by default", 0, "hop-8", std::nullopt, 302, 1},
        {"one followed", 5, "hop-8", std::nullopt, 200, 2},
        {"five followed", 5, "hop-4", std::nullopt, 200, 6},
        {"a sixth fails", 5, "hop-3", HttpErrorKind::Other, 0, 6},
        {"to http fails", 5, "to-http", HttpErrorKind::InvalidRequest, 0, 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto builder = standin_builder();
        builder.follow_https_redirects(row.follow);
        auto built = build_http_client(std::move(builder));
        ASSERT_TRUE(built);
        const std::size_t before = m_standin->requests().size();
        const Exchange result = run(built->http_request(HttpMethod::Get, base + row.start));
        EXPECT_EQ(m_standin->requests().size() - before, row.requests);
        if (row.error) {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->kind, *row.error) << describe_http_error(*result.error);
            continue;
        }
        ASSERT_FALSE(result.error) << describe_http_error(*result.error);
        EXPECT_EQ(result.status, row.status);
        if (row.status == 200) {
            EXPECT_EQ(result.body, R"({"v":1})");
            EXPECT_EQ(result.content_type, "application/json");
        }
    }
}

TEST_F(HttpTest, BearerTokenNeverAppearsInTheDescription) {
    auto request = client().http_request(HttpMethod::Get, "https://cad.quorvanta.app/x");
    // The header is written to the description as "<redacted>", so the key never shows up in a log
    // line built from describe().
    request.add_bearer_header("s3cret-device-key").set_request_header("Accept", "application/json");
    const std::string text = request.describe();
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_NE(text.find("Authorization: <redacted>"), std::string::npos) << text;
    EXPECT_NE(text.find("Accept: application/json"), std::string::npos) << text;
}

TEST_F(HttpTest, RequestsThatCannotBeBuiltFailWithoutReachingTheServer) {
    struct Case {
        std::string_view name;
        std::string address;
        std::string header_name;
        std::string header_value;
    };
    const std::string good = m_standin->url("/api/desktop/cad");
    // An explicit length of 9 keeps the control byte after "Bearer a". Every row must fail with
    // InvalidRequest before anything is sent, which the final check on an empty request log
    // confirms.
    const Case cases[] = {
        {"address without scheme", "not a url", "Accept", "application/json"},
        {"scheme other than http", "ftp://127.0.0.1/x", "Accept", "application/json"},
        {"line feed in a value", good, "Authorization", "Bearer a\nX-Injected: 1"},
        {"control character in a value", good, "Authorization", std::string("Bearer a\x01", 9)},
        {"space in a name", good, "Bad Name", "1"},
        {"empty name", good, "", "1"},
    };
    auto shared = client();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto request = shared.http_request(HttpMethod::Get, row.address);
        request.set_request_header(row.header_name, row.header_value);
        const Exchange result = run(std::move(request));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->kind, HttpErrorKind::InvalidRequest);
    }
    EXPECT_TRUE(m_standin->requests().empty());
}

TEST_F(HttpTest, TransportFailuresAreToldApartFromAnswers) {
    struct Case {
        std::string_view name;
        StandinBehaviour behaviour;
        // Exactly one of these two fields is set: either no answer arrives, or the 401 answer
        // arrives and reading its body then fails.
        std::optional<HttpErrorKind> before_answer;  // else the body read fails with:
        std::optional<HttpErrorKind> while_reading_body;
    };
    const Case cases[] = {
        {"never answers", StandinBehaviour::NeverAnswer, HttpErrorKind::Timeout, std::nullopt},
        {"stalls mid-body", StandinBehaviour::StallMidBody, std::nullopt, HttpErrorKind::Timeout},
        {"drops before answering", StandinBehaviour::DropBeforeAnswer,
         HttpErrorKind::ConnectionLost, std::nullopt},
        {"drops mid-body", StandinBehaviour::DropMidBody, std::nullopt,
         HttpErrorKind::ConnectionLost},
    };
    // The total limit must leave a sanitizer build on a busy machine the time to get a
    // stalled answer's headers over a new connection.
    auto shared = client(10s, test_support::scaled(2s));
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        StandinReply reply = StandinReply::json(401, R"({"error":"revoked","padding":"....."})");
        reply.behaviour = row.behaviour;
        m_standin->script("GET", "/api/desktop/alerts", reply);
        const auto start = std::chrono::steady_clock::now();
        const Exchange result =
            run(shared.http_request(HttpMethod::Get, m_standin->url("/api/desktop/alerts")));
        const auto took = std::chrono::steady_clock::now() - start;
        if (row.before_answer) {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->kind, *row.before_answer) << describe_http_error(*result.error);
        } else {
            ASSERT_FALSE(result.error) << describe_http_error(*result.error);
            EXPECT_EQ(result.status, 401);
            ASSERT_TRUE(result.body_error);
            EXPECT_EQ(result.body_error->kind, *row.while_reading_body)
                << describe_http_error(*result.body_error);
        }
        // Every failure must come well inside this bound, so none of them waits longer than the
        // total limit allows.
        EXPECT_LT(took, test_support::scaled(5s));
    }
}

TEST_F(HttpTest, ConnectTimeoutEndsAnAttemptThatIsNeverAccepted) {
    // The listener never accepts, so the attempt hangs in connect and only the 300 ms connect
    // timeout can end it.
    auto listener = test_support::UnacceptingListener::start();
    ASSERT_TRUE(listener) << listener.error();
    auto builder = http_client_builder();
    builder.set_connect_timeout(300ms).add_connect_to(
        "quorvanta.app:443", "127.0.0.1:" + std::to_string((*listener)->port()));
    auto built = build_http_client(std::move(builder));
    ASSERT_TRUE(built);

    const auto start = std::chrono::steady_clock::now();
    const Exchange result = run(
        built->http_request(HttpMethod::Get, "https://quorvanta.app/desktop-releases/latest.json"));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, HttpErrorKind::Timeout) << describe_http_error(*result.error);
    // The 50 ms of slack below 300 ms allows for timer granularity. Reaching this bound shows the
    // failure came from the timeout and not from a refused connection.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, test_support::scaled(5s));
}

TEST_F(HttpTest, ServerCertificateIsCheckedAgainstTheTrustStore) {
    m_standin->script("GET", "/x", StandinReply::json(200, "{}"));
    // Without the stand-in's CA the handshake must fail.
    auto built = build_http_client(http_client_builder().set_connect_timeout(5s));
    ASSERT_TRUE(built);
    const Exchange result = run(built->http_request(HttpMethod::Get, m_standin->url("/x")));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, HttpErrorKind::Tls) << describe_http_error(*result.error);
    EXPECT_TRUE(m_standin->requests().empty());
}

TEST_F(HttpTest, ProcessWideTestOverridesReachTheStandinFromAPlainClient) {
    m_standin->script("GET", "/desktop-releases/latest.json", StandinReply::json(200, "{}"));
    // The overrides are read when the client is built. They are cleared right after so that they
    // cannot leak into later tests, and the built client keeps what it took from them.
    set_http_test_overrides({.ca_files = {m_standin->ca_file()},
                             .connect_to = m_standin->connect_to(),
                             .connect_timeout = std::nullopt,
                             .total_timeout = 2s,
                             .stall_time = std::nullopt});
    auto built = build_http_client(http_client_builder().set_user_agent("plain"));
    set_http_test_overrides({});
    ASSERT_TRUE(built);
    const Exchange result = run(
        built->http_request(HttpMethod::Get, "https://quorvanta.app/desktop-releases/latest.json"));
    ASSERT_FALSE(result.error) << describe_http_error(*result.error);
    EXPECT_EQ(result.status, 200);
    ASSERT_EQ(m_standin->requests().size(), 1u);
    // The connect_to override moves only the connection. The request still names the original
    // host.
    EXPECT_EQ(m_standin->requests().front().header("Host"), "quorvanta.app");
}

TEST_F(HttpTest, AProgramStartedByATestReadsTheStandinFromItsEnvironment) {
    if (!test_hooks_built_in()) {
        GTEST_SKIP() << "a build without QUORVANTA_TEST_HOOKS reads no environment";
    }
    m_standin->script("POST", "/api/desktop/token", StandinReply::json(200, "{}"));
    for (const auto& [name, value] : m_standin->client_environment()) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ::setenv("QUORVANTA_TEST_HTTP_TIMEOUTS_MS", "2000,5000", 1);
    const HttpTestOverrides overrides = http_test_overrides_from_environment();
    // The variables are removed before any assertion can stop the test, so later tests see a clean
    // environment, which the check at the end of this test confirms.
    for (const char* name : {"QUORVANTA_TEST_HTTP_CA_FILE", "QUORVANTA_TEST_HTTP_CONNECT_TO",
                             "QUORVANTA_TEST_HTTP_TIMEOUTS_MS"}) {
        ::unsetenv(name);
    }
    EXPECT_EQ(overrides.connect_to, m_standin->connect_to());
    EXPECT_EQ(overrides.connect_timeout, Duration(2s));
    EXPECT_EQ(overrides.total_timeout, Duration(5s));

    set_http_test_overrides(overrides);
    auto built = build_http_client(http_client_builder());
    set_http_test_overrides({});
    ASSERT_TRUE(built);
    const Exchange result =
        run(built->http_request(HttpMethod::Post, "https://cad.quorvanta.app/api/desktop/token"));
    ASSERT_FALSE(result.error) << describe_http_error(*result.error);
    EXPECT_EQ(result.status, 200);
    EXPECT_TRUE(http_test_overrides_from_environment().connect_to.empty());
}

// The client and address are taken by value so the coroutine frame owns its own copies for as long
// as the task runs.
Task<Exchange> fetch(HttpClient client, std::string address) {
    co_return co_await exchange(client.http_request(HttpMethod::Get, std::move(address)));
}

TEST_F(HttpTest, AwaitingAResponseLeavesTheRuntimeThreadFree) {
    m_standin->script("GET", "/slow",
                      StandinReply{200, {}, "late", 0ms, StandinBehaviour::NeverAnswer});
    m_standin->script("GET", "/fast", StandinReply{200, {}, "fast"});
    // A single task thread: if awaiting the stalled response blocked that thread, the fast request
    // could never finish.
    auto runtime = make_asio_runtime({.task_threads = 1, .blocking_threads = 1});
    auto shared = client(10s, 30s);
    auto slow = runtime->spawn_task(fetch(shared, m_standin->url("/slow")));
    ASSERT_TRUE(m_standin->wait_for_requests(1, 10s));
    auto fast = runtime->spawn_task(fetch(shared, m_standin->url("/fast"))).join_blocking();
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->body, "fast");
    EXPECT_FALSE(slow.is_finished());
    m_standin->stop();
    auto late = std::move(slow).join_blocking();
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->error || late->body_error);
}

TEST_F(HttpTest, DroppingAPendingRequestEndsItsTransfer) {
    m_standin->script("GET", "/slow",
                      StandinReply{200, {}, "", 0ms, StandinBehaviour::NeverAnswer});
    m_standin->script("GET", "/fast", StandinReply{200, {}, "fast"});
    auto shared = client(10s, 30s);
    {
        PendingResponse dropped =
            send_request(shared.http_request(HttpMethod::Get, m_standin->url("/slow")));
        ASSERT_TRUE(m_standin->wait_for_requests(1, 10s));
    }
    // The client carries on; closing it with the dropped transfer gone is prompt.
    const Exchange result = run(shared.http_request(HttpMethod::Get, m_standin->url("/fast")));
    EXPECT_EQ(result.body, "fast");
}

// The shared_ptr copy lives in the coroutine frame, so the owner's use count drops back to 1 only
// once the frame is destroyed.
Task<void> await_forever(HttpClient client, std::string address, std::shared_ptr<int> alive) {
    (void)alive;  // freed with the frame
    co_await exchange(client.http_request(HttpMethod::Get, std::move(address)));
}

TEST_F(HttpTest, ARuntimeShutDownWhileATaskAwaitsATransferEndsPromptly) {
    m_standin->script("GET", "/slow",
                      StandinReply{200, {}, "", 0ms, StandinBehaviour::NeverAnswer});
    // A zero total timeout means no limit here, so only the runtime shutdown can end the stalled
    // transfer.
    auto shared = client(10s, Duration::zero());  // no total timeout: only shutdown ends it
    auto alive = std::make_shared<int>(0);
    // The same shutdown must work for both the manual runtime and the asio runtime.
    for (const bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "asio");
        std::unique_ptr<Runtime> runtime =
            manual ? std::unique_ptr<Runtime>(std::make_unique<memory::ManualRuntime>())
                   : make_asio_runtime();
        const std::size_t seen = m_standin->requests().size();
        detach_task(runtime->spawn_task(await_forever(shared, m_standin->url("/slow"), alive)));
        if (manual) {
            // Runs the task up to its wait without waiting for the transfer.
            static_cast<memory::ManualRuntime&>(*runtime).run_ready();
        }
        ASSERT_TRUE(m_standin->wait_for_requests(seen + 1, 10s));
        // The transfer never ends by itself: a shutdown that waited for it would hang.
        const auto start = std::chrono::steady_clock::now();
        runtime.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, test_support::scaled(10s));
        // A count of 1 shows that the shutdown destroyed the detached task's frame instead of
        // leaking it.
        EXPECT_EQ(alive.use_count(), 1);
    }
}

// Node's HTTP/2 server: real services answer in HTTP/2, which the client takes whenever TLS
// offers it, where the stand-in speaks HTTP/1.1 only.
class Http2Server : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { init_tls(); }

    void SetUp() override {
        // The server certificate names cad.quorvanta.app, which is the host the client below
        // addresses.
        auto pki = test_support::generate_test_pki({"cad.quorvanta.app"});
        ASSERT_TRUE(pki) << pki.error();
        // The process id keeps the folders of concurrent test processes apart.
        m_folder = fs::temp_directory_path() / ("quorvanta-http2-" + std::to_string(::getpid()));
        test_support::write_text_file(m_folder / "ca.pem", pki->ca_pem);
        test_support::write_text_file(m_folder / "server.pem", pki->server_certificate_pem);
        test_support::write_text_file(m_folder / "server.key", pki->server_key_pem);
        auto server = test_support::ChildProcess::start(
            {"node", QUORVANTA_HTTP2_SERVER, (m_folder / "server.pem").string(),
             (m_folder / "server.key").string(), "300"},
            {}, m_folder / "server.log");
        ASSERT_TRUE(server) << server.error();
        m_server = std::make_unique<test_support::ChildProcess>(std::move(*server));
        // The server writes its port to the log once it is listening, and every client built
        // before then would get an empty port.
        ASSERT_TRUE(test_support::wait_until([&] { return !port().empty(); })) << log();
    }
    void TearDown() override {
        // The server is stopped before its folder, including its log and key files, is removed.
        m_server.reset();
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    std::string log() const { return test_support::read_text_file(m_folder / "server.log"); }
    // Reads up to the end of the line: a log line "port 4433\n" gives "4433", while a line without
    // its newline yet gives "" so that a half-written port is never used.
    std::string port() const {
        const std::string text = log();
        const auto at = text.find("port ");
        const auto end = at == std::string::npos ? at : text.find('\n', at);
        return end == std::string::npos ? "" : text.substr(at + 5, end - at - 5);
    }
    bool logged(const std::string& line) const {
        // Wrapping both the log and the line in newlines matches only whole lines, so "closed 1"
        // does not match "closed 10".
        return ("\n" + log()).find("\n" + line + "\n") != std::string::npos;
    }

    HttpClient client() {
        HttpClientBuilder builder = http_client_builder();
        builder.set_connect_timeout(10s)
            .set_total_timeout(30s)
            .add_trusted_ca_file((m_folder / "ca.pem").string())
            .add_connect_to("cad.quorvanta.app:443", "127.0.0.1:" + port());
        auto built = build_http_client(std::move(builder));
        if (!built) {
            ADD_FAILURE() << "no client: " << describe_http_error(built.error());
            std::abort();
        }
        return *built;
    }

    static Exchange post(const HttpClient& shared) {
        HttpRequest request =
            shared.http_request(HttpMethod::Post, "https://cad.quorvanta.app/api/desktop/action");
        request.json_body(std::string(R"({"action":"panic"})"));
        return run_exchange(std::move(request));
    }

    fs::path m_folder;
    std::unique_ptr<test_support::ChildProcess> m_server;
};

// The server ends a connection that stayed quiet: the next request goes out once, on a new
// connection, and is answered.
TEST_F(Http2Server, ARequestAfterTheServerEndedTheQuietConnectionGoesOutOnce) {
    const HttpClient shared = client();
    const Exchange first = post(shared);
    ASSERT_FALSE(first.error) << describe_http_error(*first.error) << log();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"request":1})");

    // The second request is sent only after the server has logged closing the first connection.
    ASSERT_TRUE(test_support::wait_until([&] { return logged("closed 1"); })) << log();
    const Exchange second = post(shared);
    ASSERT_FALSE(second.error) << describe_http_error(*second.error) << log();
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, R"({"request":2})");
    // The log must hold the line for the second request and no line for a third, so the request
    // went out once and was not resent.
    EXPECT_TRUE(logged("request 2 2")) << log();
    EXPECT_FALSE(logged("request 3 2")) << log();
}

}  // namespace
}  // namespace quorvanta::platform
