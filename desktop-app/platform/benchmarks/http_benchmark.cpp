// One HTTPS request through a client set up like the shared one, to the loopback
// stand-in, on the real runtime: the floor under every service call's latency
// (a hotkey action is one such request).

#include <benchmark/benchmark.h>

#include <cstdio>

#include <quorvanta/platform/http.hpp>
#include <quorvanta/platform/runtime.hpp>
#include <quorvanta/test_support/https_standin.hpp>

namespace {

using namespace std::chrono_literals;
using namespace quorvanta::platform;
using quorvanta::test_support::HttpsStandin;
using quorvanta::test_support::StandinReply;

// One action request; with Connection: close the server ends the connection after its reply, so
// the next request has to open a new TLS connection. Gives true only for status 200 with the body
// read in full.
Task<bool> post_action(HttpClient client, bool new_connection) {
    auto request =
        client.http_request(HttpMethod::Post, "https://cad.quorvanta.app/api/desktop/action");
    request.add_bearer_header("benchmark-device-key")
        .set_request_header("Accept", "application/json")
        .json_body(R"({"action":"status","community":"demo","status_id":"s1"})");
    if (new_connection) {
        request.set_request_header("Connection", "close");
    }
    auto response = co_await await_response(send_request(std::move(request)));
    if (!response || response->status() != 200) {
        co_return false;
    }
    auto body = co_await read_response_bytes(*response);
    co_return body.has_value();
}

void loopback_request(benchmark::State& state) {
    // TLS is set up before any client is built; if the local HTTPS server cannot start, the run is
    // skipped instead of failing.
    init_tls();
    auto started = HttpsStandin::start();
    if (!started) {
        state.SkipWithError(started.error().c_str());
        return;
    }
    auto& standin = **started;
    standin.script("POST", "/api/desktop/action", StandinReply::json(200, R"({"message":"ok"})"));
    auto builder = http_client_builder();
    builder.set_user_agent("Quorvanta-Desktop/0.2.0")
        .set_connect_timeout(10s)
        .set_total_timeout(30s)
        .add_trusted_ca_file(standin.ca_file());
    // Each connect_to pair sends the service host name to the local server, whose CA file is
    // trusted above, so the request keeps its service address over TLS.
    for (const auto& [from, to] : standin.connect_to()) {
        builder.add_connect_to(from, to);
    }
    auto client = build_http_client(std::move(builder));
    auto runtime = make_asio_runtime();
    // Arg 0 reuses one connection, and Arg 1 opens a new one for each request.
    const bool new_connection = state.range(0) != 0;
    // The first request opens the connection the reused case then keeps.
    if (!client ||
        !runtime->spawn_task(post_action(*client, false)).join_blocking().value_or(false)) {
        state.SkipWithError("the stand-in did not answer");
        return;
    }
    // The first failed request stops the loop and marks the run as skipped.
    for (auto _ : state) {
        auto ok = runtime->spawn_task(post_action(*client, new_connection)).join_blocking();
        if (!ok || !*ok) {
            state.SkipWithError("a request failed");
            break;
        }
    }
    state.SetLabel(new_connection ? "new TLS connection each time" : "reused connection");
}

// Real time is measured because most of each iteration is spent waiting on the network and the
// runtime, which this thread's CPU time would miss.
BENCHMARK(loopback_request)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
