#pragma once

// The HTTP client with TLS, on libcurl. One client drives all its transfers on a
// thread of its own and shares their connections; awaiting a response never blocks a
// runtime thread. A response arrives once its status and headers are in; the body is
// read afterwards (read_response_bytes), so a transfer failure while the body is read
// is told apart from a request that got no answer at all.
//
//   auto request = client.http_request(HttpMethod::Post, url);
//   request.add_bearer_header(key).json_body(R"({"a":1})");
//   auto response = co_await await_response(send_request(std::move(request)));
//   if (response) { auto body = co_await read_response_bytes(*response); }

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/base/result.hpp>
#include <quorvanta/platform/runtime.hpp>
#include <quorvanta/platform/task.hpp>

namespace quorvanta::platform {

// Sets up the TLS and transfer libraries for the whole process. Call it once at
// start-up, before any client is built; later calls do nothing.
void init_tls();

enum class HttpMethod : std::uint8_t { Get, Head, Post, Put, Patch, Delete };
std::string_view http_method_text(HttpMethod method);

// The kinds of transport failure: the request got no (complete) answer.
enum class HttpErrorKind : std::uint8_t {
    InvalidRequest,  // the address does not parse or is not http/https, or a header is not allowed
    NameResolution,  // the host name did not resolve
    Connect,         // the connection was refused or could not be made
    Tls,             // the TLS handshake or the certificate check failed
    Timeout,         // the connect timeout or the total timeout ran out, or the transfer stalled
    ConnectionLost,  // sending or receiving failed, or the peer closed before the answer ended
    Other,
};
std::string_view http_error_kind_text(HttpErrorKind kind);

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Other;
    std::string message;  // the transfer library's description

    friend bool operator==(const HttpError&, const HttpError&) = default;
};
// "<kind>: <message>", for logs.
std::string describe_http_error(const HttpError& error);

struct HttpHeader {
    std::string name;
    std::string value;
    bool sensitive = false;  // never shown in diagnostic output

    friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

class HttpClient;

// How long an idle kept-alive connection stays trusted unless the builder says otherwise;
// the reasons are given where it is checked (http_curl.cpp).
inline constexpr Duration k_idle_connection_limit = std::chrono::seconds(10);

class HttpClientBuilder {
  public:
    HttpClientBuilder& set_user_agent(std::string user_agent);
    // Establishing the connection, TLS included. Zero: the library's default.
    HttpClientBuilder& set_connect_timeout(Duration timeout);
    // One request, from its start until the whole body has been read. Zero: none.
    HttpClientBuilder& set_total_timeout(Duration timeout);
    // A transfer that moves fewer than `bytes_per_second` for `time` (whole seconds,
    // rounded up) ends with a timeout, however long it has run. Zero time: none.
    HttpClientBuilder& set_stall_limit(long bytes_per_second, Duration time);
    // A kept-alive connection is used again only while it has been idle for less than
    // this (suspended time included); a longer-idle one is replaced by a new connection.
    HttpClientBuilder& set_idle_connection_limit(Duration limit);
    // Redirects of an https address to https addresses are followed, at most `count` in a
    // row; a redirect to another scheme fails the request. Zero (the default): a redirect
    // is the answer.
    HttpClientBuilder& follow_https_redirects(int count);
    // For tests: trust this CA file (PEM) besides the system's.
    HttpClientBuilder& add_trusted_ca_file(std::string path);
    // For tests: connections for "host:port" go to "to_host:to_port".
    HttpClientBuilder& add_connect_to(std::string host_port, std::string to_host_port);

  private:
    friend base::Result<HttpClient, HttpError> build_http_client(HttpClientBuilder builder);

    std::string m_user_agent;
    Duration m_connect_timeout{};
    Duration m_total_timeout{};
    long m_stall_bytes_per_second = 0;
    Duration m_stall_time{};
    Duration m_idle_connection_limit = k_idle_connection_limit;
    int m_https_redirects = 0;
    std::vector<std::string> m_ca_files;
    std::vector<std::string> m_connect_to;  // curl's "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"
};

// A builder with the client's defaults: no user agent, the library's connect
// timeout, no total timeout.
HttpClientBuilder http_client_builder();

// For tests: settings that every client built afterwards takes on top of its builder's,
// so that a program's own shared client reaches a loopback stand-in (a test build of the
// program reads them from its environment: test_hooks.hpp).
struct HttpTestOverrides {
    std::vector<std::string> ca_files;
    std::vector<std::pair<std::string, std::string>> connect_to;  // host:port → host:port
    std::optional<Duration> connect_timeout;
    std::optional<Duration> total_timeout;
    // Replaces the time of a stall limit that the builder set; a client without one
    // stays without.
    std::optional<Duration> stall_time;
};
void set_http_test_overrides(HttpTestOverrides overrides);

class HttpRequest;
class PendingResponse;
PendingResponse send_request(HttpRequest request);
namespace detail {
struct HttpTransfer;
struct HttpClientCore;
}  // namespace detail

// The limits a client's builder asked for, before any test override.
struct HttpLimits {
    Duration connect_timeout{};
    Duration total_timeout{};
    long stall_bytes_per_second = 0;
    Duration stall_time{};

    friend bool operator==(const HttpLimits&, const HttpLimits&) = default;
};

// A client; copies share the one transfer thread and connection pool. Safe for
// concurrent use.
class HttpClient {
  public:
    HttpRequest http_request(HttpMethod method, std::string address) const;
    HttpLimits requested_limits() const;

  private:
    friend base::Result<HttpClient, HttpError> build_http_client(HttpClientBuilder builder);
    friend class PendingResponse;
    friend PendingResponse send_request(HttpRequest request);
    explicit HttpClient(std::shared_ptr<detail::HttpClientCore> core) : m_core(std::move(core)) {}

    std::shared_ptr<detail::HttpClientCore> m_core;
};

base::Result<HttpClient, HttpError> build_http_client(HttpClientBuilder builder);

// A request under construction.
class HttpRequest {
  public:
    HttpMethod method() const { return m_method; }
    const std::string& address() const { return m_address; }
    const std::vector<HttpHeader>& headers() const { return m_headers; }
    const std::string& body() const { return m_body; }

    // "Authorization: Bearer <token>", marked sensitive.
    HttpRequest& add_bearer_header(std::string_view token);
    // Replaces any header of the same name (compared without case).
    HttpRequest& set_request_header(std::string name, std::string value);
    // The body as given, with "Content-Type: application/json".
    HttpRequest& json_body(std::string json_text);
    // Compact text of `value`; objects keep their keys sorted, invalid UTF-8 becomes
    // U+FFFD.
    HttpRequest& json_body(const nlohmann::json& value);

    // One line per part, sensitive header values replaced by "<redacted>".
    std::string describe() const;

  private:
    friend class HttpClient;
    friend PendingResponse send_request(HttpRequest request);
    HttpRequest(HttpClient client, HttpMethod method, std::string address)
        : m_client(std::move(client)), m_method(method), m_address(std::move(address)) {}

    HttpClient m_client;
    HttpMethod m_method;
    std::string m_address;
    std::vector<HttpHeader> m_headers;
    std::string m_body;
};

// The answer's status line and headers; the body stays with the transfer until
// read_response_bytes takes it. Dropping an unread response ends its transfer.
class HttpResponse {
  public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;
    ~HttpResponse();

    std::uint16_t status() const { return m_status; }
    // Header lines as received, names as sent by the server.
    const std::vector<HttpHeader>& headers() const { return m_headers; }
    // The first header of that name (compared without case).
    std::optional<std::string_view> header(std::string_view name) const;

  private:
    friend Task<base::Result<HttpResponse, HttpError>> await_response(PendingResponse pending);
    friend Task<base::Result<std::string, HttpError>> read_response_bytes(HttpResponse& response);
    HttpResponse(std::shared_ptr<detail::HttpClientCore> client,
                 std::shared_ptr<detail::HttpTransfer> transfer, std::uint16_t status,
                 std::vector<HttpHeader> headers);

    // The client lives while a transfer of it may still be read.
    std::shared_ptr<detail::HttpClientCore> m_client;
    std::shared_ptr<detail::HttpTransfer> m_transfer;
    std::uint16_t m_status = 0;
    std::vector<HttpHeader> m_headers;
};

// A request on its way. Dropping it without awaiting ends the transfer.
class PendingResponse {
  public:
    PendingResponse(PendingResponse&&) noexcept;
    PendingResponse& operator=(PendingResponse&&) noexcept;
    PendingResponse(const PendingResponse&) = delete;
    PendingResponse& operator=(const PendingResponse&) = delete;
    ~PendingResponse();

  private:
    friend PendingResponse send_request(HttpRequest request);
    friend Task<base::Result<HttpResponse, HttpError>> await_response(PendingResponse pending);
    PendingResponse(std::shared_ptr<detail::HttpClientCore> client,
                    std::shared_ptr<detail::HttpTransfer> transfer);

    std::shared_ptr<detail::HttpClientCore> m_client;
    std::shared_ptr<detail::HttpTransfer> m_transfer;
};

// Starts the transfer at once. A request that cannot be built (address, headers)
// fails when it is awaited, with HttpErrorKind::InvalidRequest.
PendingResponse send_request(HttpRequest request);

// Waits for the status and headers of the final answer.
Task<base::Result<HttpResponse, HttpError>> await_response(PendingResponse pending);

// Waits for the whole body. A second call gives an empty body.
Task<base::Result<std::string, HttpError>> read_response_bytes(HttpResponse& response);

}  // namespace quorvanta::platform
