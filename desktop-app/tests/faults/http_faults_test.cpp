#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <quorvanta/core/alerts.hpp>
#include <quorvanta/core/api_records.hpp>
#include <quorvanta/core/auth.hpp>
#include <quorvanta/core/updates/manifest.hpp>
#include <quorvanta/platform/http.hpp>
#include <quorvanta/platform/memory/manual_runtime.hpp>
#include <quorvanta/test_support/https_standin.hpp>
#include <quorvanta/test_support/time_factor.hpp>

namespace quorvanta {
namespace {

using namespace std::chrono_literals;
using platform::HttpErrorKind;
using test_support::HttpsStandin;
using test_support::StandinBehaviour;
using test_support::StandinReply;

// A hang is far beyond this; it grows with the limits the tests set, which scale with the
// run's time factor.
std::chrono::milliseconds no_hang() {
    return test_support::scaled(20s);
}

struct Outcome {
    std::optional<platform::HttpError> error;  // no answer at all
    std::uint16_t status = 0;
    std::optional<platform::HttpError> body_error;  // the answer broke off
    std::string body;
};

platform::Task<Outcome> exchange(platform::HttpRequest request) {
    Outcome outcome;
    auto response = co_await platform::await_response(platform::send_request(std::move(request)));
    if (!response) {
        outcome.error = response.error();
        co_return outcome;
    }
    outcome.status = response->status();
    auto body = co_await platform::read_response_bytes(*response);
    if (body) {
        outcome.body = std::move(*body);
    } else {
        outcome.body_error = body.error();
    }
    co_return outcome;
}

Outcome run(platform::HttpRequest request) {
    platform::memory::ManualRuntime runtime;
    auto handle = runtime.spawn_task(exchange(std::move(request)));
    runtime.run_until_idle();
    auto taken = handle.try_take();
    if (!taken || !*taken) {
        ADD_FAILURE() << "the exchange did not finish";
        return {};
    }
    return std::move(**taken);
}

// What the program's readers make of a body: each road reads one of these.
struct Readings {
    bool token = false;
    bool alerts = false;
    bool manifest = false;
    core::ApiError error_kind = core::ApiError::Http;
};

Readings read_all(std::uint16_t status, std::string_view body) {
    Readings readings;
    readings.token = core::read_api_record<core::TokenResponse>(body).has_value();
    readings.alerts = core::parse_alerts_response(body).has_value();
    readings.manifest = core::updates::read_release_manifest_text(body).has_value();
    if (status < 200 || status > 299) {
        readings.error_kind = core::classify_api_error(status, body);
    }
    return readings;
}

std::string deep_json(std::size_t depth) {
    return R"({"now":1,"alerts":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

class HttpFaults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { platform::init_tls(); }

    void SetUp() override {
        auto started = HttpsStandin::start();
        ASSERT_TRUE(started) << started.error();
        m_standin = std::move(*started);
    }

    // The release limits (10 s to connect, 30 s in all) and the client's own idle limit
    // unless a case needs shorter ones.
    platform::HttpClient client(platform::Duration connect = 10s, platform::Duration total = 30s,
                                std::optional<platform::Duration> idle_limit = std::nullopt) {
        auto builder = platform::http_client_builder();
        builder.set_user_agent("Quorvanta-Desktop/0.2.0")
            .set_connect_timeout(connect)
            .set_total_timeout(total)
            .add_trusted_ca_file(m_standin->ca_file());
        if (idle_limit) {
            builder.set_idle_connection_limit(*idle_limit);
        }
        for (const auto& [from, to] : m_standin->connect_to()) {
            builder.add_connect_to(from, to);
        }
        auto built = platform::build_http_client(std::move(builder));
        if (!built) {
            ADD_FAILURE() << "no client: " << platform::describe_http_error(built.error());
            std::abort();
        }
        return *built;
    }

    std::unique_ptr<HttpsStandin> m_standin;
};

// Answers that arrive whole but are not what the service should send: the client hands
// over status and bytes unchanged, and every reader refuses them without crashing.
TEST_F(HttpFaults, BadAnswersArriveWholeAndNoReaderAcceptsThem) {
    struct Case {
        std::string_view name;
        int status;
        std::string body;
        core::ApiError error_kind;  // for a status outside 2xx
    };
    const Case cases[] = {
        {"500 with an HTML page", 500, "<html><body>Internal Server Error</body></html>",
         core::ApiError::Http},
        {"502 empty", 502, "", core::ApiError::Http},
        {"503 with a JSON error", 503, R"({"error":"maintenance"})", core::ApiError::Http},
        {"401 with garbage", 401, "\x01\x02garbage", core::ApiError::Unauthorized},
        {"403 with garbage", 403, "not json", core::ApiError::Http},
        {"200 with garbage", 200, "\x89PNG\r\n\x1a\n not json at all", core::ApiError::Http},
        {"200 with deeply nested JSON", 200, deep_json(200'000), core::ApiError::Http},
        {"200 with invalid UTF-8", 200, "{\"device_key\":\"\xC3\x28\xFF\",\"now\":1,\"alerts\":[]}",
         core::ApiError::Http},
        {"200 with a truncated text", 200, R"({"device_key":"k)", core::ApiError::Http},
    };
    auto shared = client();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        m_standin->script("POST", "/api/desktop/token", StandinReply::json(row.status, row.body));
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = run(shared.http_request(
            platform::HttpMethod::Post, "https://cad.quorvanta.app/api/desktop/token"));
        ASSERT_FALSE(outcome.error) << platform::describe_http_error(*outcome.error);
        ASSERT_FALSE(outcome.body_error) << platform::describe_http_error(*outcome.body_error);
        EXPECT_EQ(outcome.status, row.status);
        EXPECT_EQ(outcome.body, row.body);
        const Readings readings = read_all(outcome.status, outcome.body);
        EXPECT_FALSE(readings.token);
        EXPECT_FALSE(readings.alerts);
        EXPECT_FALSE(readings.manifest);
        EXPECT_EQ(readings.error_kind, row.error_kind);
        EXPECT_LT(std::chrono::steady_clock::now() - start, no_hang());
    }
}

// A 16 MiB body arrives whole (no truncation passed off as the answer) and in bounded time.
TEST_F(HttpFaults, HugeBodyArrivesWholeOrNotAtAll) {
    std::string body = R"({"now":1,"alerts":[],"padding":")" + std::string(16u << 20, 'p') + "\"}";
    m_standin->script("GET", "/api/desktop/alerts", StandinReply::json(200, body));
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = run(client().http_request(
        platform::HttpMethod::Get, "https://cad.quorvanta.app/api/desktop/alerts"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, no_hang());
    ASSERT_FALSE(outcome.error) << platform::describe_http_error(*outcome.error);
    if (outcome.body_error) {
        EXPECT_TRUE(outcome.body.empty());
    } else {
        EXPECT_EQ(outcome.body.size(), body.size());
        EXPECT_TRUE(core::parse_alerts_response(outcome.body));
    }
}

// No answer: each failure comes back as a transport error of its kind, never as an
// answer, within its limit.
TEST_F(HttpFaults, MissingAnswersAreTransportErrorsWithinTheirLimits) {
    // A port on loopback that nothing listens on: bound, then closed.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int closed_port = ntohs(address.sin_port);
    ::close(probe);

    auto refusing = platform::http_client_builder();
    refusing.set_connect_timeout(10s).set_total_timeout(30s).add_connect_to(
        "cad.quorvanta.app:443", "127.0.0.1:" + std::to_string(closed_port));
    auto refused_client = platform::build_http_client(std::move(refusing));
    ASSERT_TRUE(refused_client);
    {
        SCOPED_TRACE("connection refused");
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = run(refused_client->http_request(
            platform::HttpMethod::Get, "https://cad.quorvanta.app/api/desktop/alerts"));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind, HttpErrorKind::Connect)
            << platform::describe_http_error(*outcome.error);
        // Refused is immediate: it does not wait for the connect limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, test_support::scaled(5s, 2.0));
    }

    struct Case {
        std::string_view name;
        StandinBehaviour behaviour;
        std::optional<HttpErrorKind> before_answer;
        std::optional<HttpErrorKind> in_body;
    };
    const Case cases[] = {
        {"accepted, never answered", StandinBehaviour::NeverAnswer, HttpErrorKind::Timeout, {}},
        {"closed before answering",
         StandinBehaviour::DropBeforeAnswer,
         HttpErrorKind::ConnectionLost,
         {}},
        {"dropped mid-body", StandinBehaviour::DropMidBody, {}, HttpErrorKind::ConnectionLost},
        {"stalled mid-body", StandinBehaviour::StallMidBody, {}, HttpErrorKind::Timeout},
    };
    // A short total limit stands in for the 30 s one; it leaves room for a slow
    // (sanitizer) build to get the headers of a stalled answer in time.
    auto shared = client(10s, test_support::scaled(3s));
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        StandinReply reply = StandinReply::json(200, R"({"now":5,"alerts":[],"pad":"........"})");
        reply.behaviour = row.behaviour;
        m_standin->script("GET", "/api/desktop/alerts", reply);
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = run(shared.http_request(
            platform::HttpMethod::Get, "https://cad.quorvanta.app/api/desktop/alerts"));
        const auto took = std::chrono::steady_clock::now() - start;
        if (row.before_answer) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->kind, *row.before_answer)
                << platform::describe_http_error(*outcome.error);
        } else {
            ASSERT_FALSE(outcome.error) << platform::describe_http_error(*outcome.error);
            ASSERT_TRUE(outcome.body_error);
            EXPECT_EQ(outcome.body_error->kind, *row.in_body)
                << platform::describe_http_error(*outcome.body_error);
            // Half a body is never handed over as if it were the answer.
            EXPECT_FALSE(core::parse_alerts_response(outcome.body));
        }
        EXPECT_LT(took, no_hang());
    }
}

// A kept-alive connection that closes as soon as it has read the next request: the
// service may have acted on it, so the request is not sent again on a new connection and
// the exchange ends as a lost connection. The connection is then replaced for the next
// request.
TEST_F(HttpFaults, ARequestOnAReusedConnectionThatClosesUnansweredIsNotSentAgain) {
    using platform::HttpMethod;
    const HttpMethod methods[] = {HttpMethod::Get, HttpMethod::Post, HttpMethod::Put,
                                  HttpMethod::Delete};
    StandinReply dropped = StandinReply::json(200, R"({"message":"Done twice."})");
    dropped.behaviour = StandinBehaviour::DropBeforeAnswer;
    const StandinReply good = StandinReply::json(200, R"({"message":"Done twice."})");
    m_standin->script("GET", "/warm-up", StandinReply{204, {}, ""});
    auto shared = client();
    for (const HttpMethod method : methods) {
        const std::string name(platform::http_method_text(method));
        SCOPED_TRACE(name);
        const std::string path = "/api/desktop/" + name;
        const std::string address = "https://cad.quorvanta.app" + path;
        // The next connection would be answered: a resent request would pass for a success.
        m_standin->script_sequence(name, path, {dropped, good});
        const std::size_t before = m_standin->requests().size();

        const Outcome warm_up =
            run(shared.http_request(HttpMethod::Get, "https://cad.quorvanta.app/warm-up"));
        ASSERT_FALSE(warm_up.error) << platform::describe_http_error(*warm_up.error);
        platform::HttpRequest request = shared.http_request(method, address);
        if (method != HttpMethod::Get) {
            request.json_body(std::string(R"({"action":"panic"})"));
        }
        const Outcome outcome = run(std::move(request));
        ASSERT_TRUE(outcome.error) << "answered " << outcome.status << ": " << outcome.body;
        EXPECT_EQ(outcome.error->kind, HttpErrorKind::ConnectionLost)
            << platform::describe_http_error(*outcome.error);

        const auto requests = m_standin->requests();
        ASSERT_EQ(requests.size(), before + 2) << "the request went out more than once";
        EXPECT_EQ(requests[before + 1].method, name);
        EXPECT_EQ(requests[before + 1].connection, requests[before].connection)
            << "the request did not go on the warm-up's connection";

        const Outcome next = run(shared.http_request(method, address));
        ASSERT_FALSE(next.error) << platform::describe_http_error(*next.error);
        EXPECT_EQ(next.body, good.body);
    }
}

// A kept-alive connection that the service ended after a quiet spell: the request cannot
// have reached it on that connection, so it goes out on a new one, once, and is answered.
// A path that went silent is no longer trusted once the connection has been idle for the
// client's limit. A request written onto a connection that then closes unanswered is still
// not sent again.
TEST_F(HttpFaults, ARequestAfterAQuietSpellArrivesOnceWhicheverWayTheIdleConnectionEnded) {
    using platform::HttpMethod;
    using test_support::IdleClose;
    struct Case {
        std::string_view name;
        IdleClose idle_close;
        bool dropped_unanswered;
    };
    const Case cases[] = {
        {"close_notify and FIN", IdleClose::CloseNotify, false},
        {"bare FIN", IdleClose::Fin, false},
        {"RST", IdleClose::Reset, false},
        {"silent path, idle past the client's limit", IdleClose::Silent, false},
        {"kept alive, dropped before the answer", IdleClose::Keep, true},
    };
    const auto quiet = test_support::scaled(200ms);
    const StandinReply good = StandinReply::json(200, R"({"message":"Unit updated."})");
    StandinReply dropped = good;
    dropped.behaviour = StandinBehaviour::DropBeforeAnswer;
    // One row; its failures end only the row.
    auto check = [&](HttpMethod method, const Case& row) {
        const std::string name(platform::http_method_text(method));
        SCOPED_TRACE(name + ", " + std::string(row.name));
        const std::string path = "/api/desktop/action";
        m_standin->script(name, path, good);
        m_standin->close_idle_connections(row.idle_close, quiet);
        // A silent path is only ever noticed by the client's idle limit. A short total limit
        // ends a request that went onto it.
        auto shared = client(10s, test_support::scaled(5s),
                             row.idle_close == IdleClose::Silent
                                 ? std::optional<platform::Duration>(quiet / 2)
                                 : std::nullopt);
        auto send = [&] {
            platform::HttpRequest request =
                shared.http_request(method, "https://cad.quorvanta.app" + path);
            if (method == HttpMethod::Post) {
                request.json_body(std::string(R"({"action":"panic"})"));
            }
            return run(std::move(request));
        };

        const std::size_t before = m_standin->requests().size();
        const Outcome first = send();
        ASSERT_FALSE(first.error) << platform::describe_http_error(*first.error);
        const std::uint64_t idle_connection = m_standin->requests().back().connection;
        if (row.dropped_unanswered) {
            m_standin->script_sequence(name, path, {dropped, good});
        } else {
            ASSERT_TRUE(m_standin->wait_for_idle_close(idle_connection, no_hang()));
        }

        const Outcome outcome = send();
        const auto requests = m_standin->requests();
        ASSERT_EQ(requests.size(), before + 2)
            << "the request did not go out exactly once; "
            << (outcome.error ? platform::describe_http_error(*outcome.error) : "answered");
        EXPECT_EQ(requests[before + 1].method, name);
        if (row.dropped_unanswered) {
            ASSERT_TRUE(outcome.error) << "answered " << outcome.status << ": " << outcome.body;
            EXPECT_EQ(outcome.error->kind, HttpErrorKind::ConnectionLost)
                << platform::describe_http_error(*outcome.error);
            EXPECT_EQ(requests[before + 1].connection, idle_connection);
        } else {
            ASSERT_FALSE(outcome.error) << platform::describe_http_error(*outcome.error);
            EXPECT_EQ(outcome.status, 200);
            EXPECT_EQ(outcome.body, good.body);
            EXPECT_NE(requests[before + 1].connection, idle_connection);
        }
    };
    for (const HttpMethod method : {HttpMethod::Get, HttpMethod::Post}) {
        for (const Case& row : cases) {
            check(method, row);
        }
    }
}

}  // namespace
}  // namespace quorvanta
