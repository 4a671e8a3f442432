#pragma once

// A loopback HTTPS stand-in for the service: a real TLS server on 127.0.0.1 with a
// throwaway CA made when it starts, answering each method and path as the test
// scripted it and recording every request. Clients trust ca_file() and reach it
// either by its address (url()) or, for the release host names, through
// connect_to() overrides.
//
// Each connection is served on a thread of its own, one request after another
// (keep-alive), so a test can tell from RecordedRequest::connection whether a client
// reused its connection. Like real servers, it can end a kept-alive connection that
// stays quiet (close_idle_connections).
//
// The same port also acts as an HTTP proxy for clients that cannot be given
// connect-to overrides (the web engine): a plain-text "CONNECT host:443" for one of
// its host names is answered with a tunnel to itself, and TLS then starts inside it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quorvanta/base/result.hpp>

namespace quorvanta::test_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class StandinBehaviour {
    Answer,            // the whole answer, after `delay`
    StallMidBody,      // headers and half the body, then silence until the stand-in stops
    DropMidBody,       // headers and half the body, then the connection is closed
    DropBeforeAnswer,  // the connection is closed as soon as the request is read
    NeverAnswer,       // silence until the stand-in stops
};

// How a kept-alive connection that stayed quiet is ended.
enum class IdleClose : std::uint8_t {
    Keep,         // it is not: the connection waits for the next request
    CloseNotify,  // TLS close_notify, then FIN
    Fin,          // FIN without close_notify
    Reset,        // RST
    Silent,       // nothing is sent and nothing read any more, as when the path dropped it
};

struct StandinReply {
    int status = 200;
    HeaderList headers;  // Content-Length is added
    std::string body;
    std::chrono::milliseconds delay{0};
    StandinBehaviour behaviour = StandinBehaviour::Answer;

    // An answer with "Content-Type: application/json".
    static StandinReply json(int status, std::string body);
};

struct RecordedRequest {
    std::string method;
    std::string path;    // without the query
    std::string query;   // without "?"; empty when there is none
    HeaderList headers;  // in order, names as sent
    std::string body;
    std::uint64_t connection = 0;  // 1 for the first connection accepted, and so on

    // The first header of that name (compared without case).
    std::optional<std::string> header(std::string_view name) const;
};

// A throwaway certificate authority and a server certificate it signed.
struct TestPki {
    std::string ca_pem;
    std::string server_certificate_pem;
    std::string server_key_pem;
};
// The server certificate names every host name and 127.0.0.1.
base::Result<TestPki, std::string> generate_test_pki(const std::vector<std::string>& host_names);

class HttpsStandin {
  public:
    struct Options {
        // The service's names, and one for a third party's pages that a service page embeds.
        std::vector<std::string> host_names = {"cad.quorvanta.app", "quorvanta.app", "localhost",
                                               "embed.example.net"};
    };

    static base::Result<std::unique_ptr<HttpsStandin>, std::string> start(Options options);
    static base::Result<std::unique_ptr<HttpsStandin>, std::string> start() {
        return start(Options{});
    }

    HttpsStandin(const HttpsStandin&) = delete;
    HttpsStandin& operator=(const HttpsStandin&) = delete;
    ~HttpsStandin();

    std::uint16_t port() const;
    // The CA certificate (PEM) in a file that lives as long as the stand-in.
    const std::string& ca_file() const;
    // The server certificate (PEM) in a file, for clients that trust one certificate
    // per host rather than a CA (the web engine).
    const std::string& server_certificate_file() const;
    // "https://127.0.0.1:<port>" followed by `path_and_query`.
    std::string url(std::string_view path_and_query) const;
    // For each host name: ("<name>:443", "127.0.0.1:<port>").
    std::vector<std::pair<std::string, std::string>> connect_to() const;
    // The environment that points a test build of the program at the stand-in: its
    // HTTP client (see http_test_overrides_from_environment) and its web views (proxy
    // and trusted certificate, see the GTK shell).
    std::vector<std::pair<std::string, std::string>> client_environment() const;
    // "http://127.0.0.1:<port>", for clients that use the stand-in as their proxy.
    std::string proxy_url() const;
    // The "host:port" of each CONNECT tunnel it opened, in order.
    std::vector<std::string> tunnels() const;

    // Answers method + path (the query is not compared) with `reply` from now on.
    void script(std::string method, std::string path, StandinReply reply);
    // Answers the next requests in turn; the last reply then repeats.
    void script_sequence(std::string method, std::string path, std::vector<StandinReply> replies);

    // From now on, a connection that has answered a request and then stays quiet for
    // `after` is ended as `how` says (a connection already waiting keeps its old rule).
    void close_idle_connections(IdleClose how, std::chrono::milliseconds after);
    // The connections ended for being quiet (their RecordedRequest::connection), in order;
    // each is listed once its ending has been sent.
    std::vector<std::uint64_t> idle_closed() const;
    // Waits until `connection` is among idle_closed(). Both waits' timeouts are failure
    // bounds, scaled by time_factor().
    bool wait_for_idle_close(std::uint64_t connection, std::chrono::milliseconds timeout) const;

    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests were recorded.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    std::size_t connection_count() const;

    // Ends every connection (stalled ones too) and stops listening. Idempotent.
    void stop();

    struct State;

  private:
    explicit HttpsStandin(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// A TCP port on 127.0.0.1 that takes no connections: its accept queue is kept full,
// so a connection attempt hangs until the client's connect timeout.
class UnacceptingListener {
  public:
    static base::Result<std::unique_ptr<UnacceptingListener>, std::string> start();
    UnacceptingListener(const UnacceptingListener&) = delete;
    UnacceptingListener& operator=(const UnacceptingListener&) = delete;
    ~UnacceptingListener();
    std::uint16_t port() const { return m_port; }

  private:
    UnacceptingListener() = default;
    std::vector<int> m_sockets;
    std::uint16_t m_port = 0;
};

}  // namespace quorvanta::test_support
