// The HTTP client on libcurl: one multi handle per client, driven by a thread of its
// own, so that all of the client's transfers share its connection cache and no
// runtime thread ever waits on the network.

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <unordered_map>

#include <quorvanta/base/text.hpp>
#include <quorvanta/platform/http.hpp>

#include "curl_ptr.hpp"

namespace quorvanta::platform {

namespace {

// RFC 9110 section 5.6.2: a header name is a token.
bool is_token(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return base::is_ascii_alnum(c) ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// RFC 9110 section 5.5: visible characters, space, tab and obs-text; no controls.
bool is_field_value(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

HttpErrorKind classify_curl_code(CURLcode code) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
            return HttpErrorKind::InvalidRequest;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpErrorKind::NameResolution;
        case CURLE_COULDNT_CONNECT:
            return HttpErrorKind::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpErrorKind::Timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return HttpErrorKind::Tls;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_WEIRD_SERVER_REPLY:
            return HttpErrorKind::ConnectionLost;
        default:
            return HttpErrorKind::Other;
    }
}

long to_milliseconds(Duration duration) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Nanoseconds on the clock that runs on while the machine sleeps, so that a suspend counts
// as idle time.
std::int64_t boot_clock_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::mutex g_overrides_mutex;
HttpTestOverrides g_overrides;

}  // namespace

namespace detail {

struct HttpClientSettings {
    std::string user_agent;
    long connect_timeout_ms = 0;
    long total_timeout_ms = 0;
    long stall_bytes_per_second = 0;
    long stall_seconds = 0;
    std::int64_t idle_connection_limit_ns = 0;
    long https_redirects = 0;
    std::string ca_file;  // a bundle of this client's own; empty: the library's default store
    std::vector<std::string> connect_to;
    HttpLimits requested;
};

struct HttpTransfer {
    // Set up before the transfer starts, then used by the transfer thread only.
    CurlEasyPtr easy;
    CurlSlistPtr header_list;
    CurlSlistPtr connect_to_list;
    std::string request_body;
    std::weak_ptr<HttpClientCore> core;
    HttpClientCore* owner = nullptr;  // for the callbacks, which run on its transfer thread
    bool follows_redirects = false;
    std::uint16_t parsing_status = 0;
    std::vector<HttpHeader> parsing_headers;
    // The attempt under way: its connection (named by its two ends) and whether its request
    // went out with no byte of an answer back yet.
    std::string connection;
    bool sent_unanswered = false;
    bool resend_refused = false;
    bool restart_on_new_connection = false;
    int restarts = 0;
    bool redirected = false;  // an answer was a redirect that libcurl followed

    std::atomic<bool> abandoned = false;

    std::mutex mutex;
    bool headers_done = false;
    bool finished = false;
    bool body_taken = false;
    std::optional<HttpError> error;
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;
    std::string response_body;

    struct Waiter {
        std::coroutine_handle<> handle;
        Runtime* runtime;
        ExternalWork work;
        bool for_body;
    };
    std::optional<Waiter> waiter;

    bool ready_locked(bool for_body) const { return finished || (!for_body && headers_done); }

    // Hands a satisfied waiter back to its runtime. Called with `lock` held; releases it.
    void wake_locked(std::unique_lock<std::mutex>& lock) {
        if (!waiter || !ready_locked(waiter->for_body)) {
            return;
        }
        std::optional<Waiter> woken(std::move(waiter));
        waiter.reset();
        lock.unlock();
        woken->runtime->schedule(woken->handle);
        // The work mark goes after the task is queued (see ExternalWork).
        woken.reset();
    }

    void finish(std::optional<HttpError> failure) {
        std::unique_lock lock(mutex);
        if (finished) {
            return;
        }
        finished = true;
        if (failure) {
            error = std::move(failure);
        } else if (!headers_done) {
            headers_done = true;
            status = parsing_status;
            headers = std::move(parsing_headers);
        }
        wake_locked(lock);
    }
};

// A connection that the pool kept after one of the client's transfers.
struct KeptConnection {
    std::string name;             // as HttpTransfer::connection
    std::int64_t idle_since = 0;  // boot_clock_ns() when its last transfer ended
    int transfers = 0;            // taken up again and not ended yet
};

struct HttpClientCore {
    explicit HttpClientCore(HttpClientSettings client_settings)
        : settings(std::move(client_settings)), multi(curl_multi_init()) {}

    ~HttpClientCore() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi.get());
        if (thread.joinable()) {
            thread.join();
        }
        for (auto& [easy, transfer] : active) {
            curl_multi_remove_handle(multi.get(), easy);
            transfer->finish(HttpError{HttpErrorKind::Other, "the HTTP client was closed"});
        }
        for (auto& transfer : to_add) {
            transfer->finish(HttpError{HttpErrorKind::Other, "the HTTP client was closed"});
        }
        if (!settings.ca_file.empty()) {
            std::remove(settings.ca_file.c_str());
        }
    }

    void start(std::shared_ptr<HttpTransfer> transfer) {
        {
            std::lock_guard lock(mutex);
            to_add.push_back(std::move(transfer));
        }
        curl_multi_wakeup(multi.get());
    }

    void cancel(std::shared_ptr<HttpTransfer> transfer) {
        transfer->abandoned = true;
        {
            std::lock_guard lock(mutex);
            to_cancel.push_back(std::move(transfer));
        }
        curl_multi_wakeup(multi.get());
    }

    void run() {
        // With CURLOPT_NOSIGNAL a write to a connection the peer closed may raise
        // SIGPIPE; blocked on this thread, the write fails with EPIPE instead.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        for (;;) {
            std::vector<std::shared_ptr<HttpTransfer>> adding;
            std::vector<std::shared_ptr<HttpTransfer>> cancelling;
            {
                std::lock_guard lock(mutex);
                if (stopping) {
                    return;
                }
                adding.swap(to_add);
                cancelling.swap(to_cancel);
            }
            for (auto& transfer : adding) {
                CURL* easy = transfer->easy.get();
                if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
                    transfer->finish(
                        HttpError{HttpErrorKind::Other, "the transfer could not start"});
                    continue;
                }
                active.emplace(easy, std::move(transfer));
            }
            for (auto& transfer : cancelling) {
                auto found = active.find(transfer->easy.get());
                if (found != active.end()) {
                    curl_multi_remove_handle(multi.get(), found->first);
                    active.erase(found);
                }
                transfer->finish(HttpError{HttpErrorKind::Other, "the transfer was abandoned"});
            }

            int running = 0;
            curl_multi_perform(multi.get(), &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                if (message->msg != CURLMSG_DONE) {
                    continue;
                }
                CURL* easy = message->easy_handle;
                const CURLcode code = message->data.result;
                auto found = active.find(easy);
                if (found == active.end()) {
                    continue;
                }
                auto transfer = std::move(found->second);
                active.erase(found);
                note_transfer_end(*transfer);
                curl_multi_remove_handle(multi.get(), easy);
                if (code == CURLE_OK) {
                    transfer->finish(std::nullopt);
                } else if (code == CURLE_ABORTED_BY_CALLBACK &&
                           transfer->restart_on_new_connection && restart(transfer)) {
                    continue;
                } else if (code == CURLE_ABORTED_BY_CALLBACK && transfer->resend_refused) {
                    transfer->finish(HttpError{HttpErrorKind::ConnectionLost,
                                               "the connection closed before an answer; the "
                                               "request is not sent again"});
                } else if (code == CURLE_ABORTED_BY_CALLBACK) {
                    transfer->finish(HttpError{HttpErrorKind::ConnectionLost,
                                               "no kept-alive or new connection could be used"});
                } else if (code == CURLE_UNSUPPORTED_PROTOCOL && transfer->redirected) {
                    transfer->finish(HttpError{HttpErrorKind::InvalidRequest,
                                               "a redirect away from https is not followed"});
                } else {
                    transfer->finish(HttpError{classify_curl_code(code), curl_easy_strerror(code)});
                }
            }
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        }
    }

    // Whether a request may be written on the connection named. A connection that the
    // pool hands back after a quiet spell can have ended in two ways.
    //
    // The service, or a balancer in front of it, closed it after its own keep-alive time,
    // with a TLS close_notify and a FIN, a bare FIN or an RST. Whatever of that has arrived
    // is seen here (libcurl's own check misses a pending close_notify), and the request
    // goes out on a new connection instead: nothing of it was written, so the service
    // cannot have seen it. A close still on its way while the request is written is the
    // one case that stays lost: the request is not sent again (on_request_start).
    //
    // Or the path dropped it without telling either side: a NAT or firewall forgot the
    // idle flow, the network changed, the machine slept. Nothing ever arrives, and a
    // request written onto it would wait for the total limit with no way to tell whether
    // it got through. Such a connection cannot be recognised, only distrusted: one idle for
    // the client's limit (k_idle_connection_limit, 10 s) is not used again, and the request
    // pays a new connection instead (a TCP and TLS handshake, bound by the connect limit).
    // 10 s is twice the alert poll's period, so a polling client keeps its one warm
    // connection, and far below the idle times after which NATs and firewalls commonly
    // forget a flow (minutes); it counts a suspend. A path that drops within those 10 s of
    // the last exchange still holds the next request for the total limit.
    bool admit(const std::string& name) {
        auto kept_connection = std::find_if(
            kept.begin(), kept.end(), [&](const auto& item) { return item.second.name == name; });
        if (kept_connection == kept.end()) {
            return true;  // a new connection
        }
        KeptConnection& connection = kept_connection->second;
        // One in use by another transfer (HTTP/2) is open, and its input is that transfer's.
        if (connection.transfers == 0) {
            if (boot_clock_ns() - connection.idle_since >= settings.idle_connection_limit_ns) {
                return false;
            }
            char byte;
            const ssize_t waiting =
                ::recv(kept_connection->first, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            // Before a request nothing may wait on an idle connection: a byte is the
            // start of a close_notify (or of an answer to nothing), zero the peer's FIN,
            // an error other than "nothing yet" its RST.
            if (waiting >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                return false;
            }
        }
        ++connection.transfers;
        return true;
    }

    // Called as a transfer ends, before its handle leaves the multi handle.
    void note_transfer_end(HttpTransfer& transfer) {
        if (transfer.connection.empty()) {
            return;
        }
        for (auto& [socket, connection] : kept) {
            if (connection.name == transfer.connection && connection.transfers > 0) {
                --connection.transfers;
            }
        }
        // The connection the transfer ended on, when the pool kept it.
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(transfer.easy.get(), CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
            socket != CURL_SOCKET_BAD) {
            KeptConnection& connection = kept[socket];
            connection.name = transfer.connection;
            connection.idle_since = boot_clock_ns();
        }
    }

    // Starts a transfer again from its first request, on a new connection, after its
    // attempt was stopped before anything was written. False when it may not.
    bool restart(std::shared_ptr<HttpTransfer>& transfer) {
        constexpr int k_restarts = 3;
        CURL* easy = transfer->easy.get();
        if (transfer->restarts >= k_restarts ||
            curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) != CURLE_OK) {
            return false;
        }
        ++transfer->restarts;
        transfer->restart_on_new_connection = false;
        transfer->sent_unanswered = false;
        transfer->connection.clear();
        transfer->parsing_status = 0;
        transfer->parsing_headers.clear();
        if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
            return false;
        }
        active.emplace(easy, std::move(transfer));
        return true;
    }

    const HttpClientSettings settings;
    // By socket; a socket leaves as libcurl closes it (close_socket), so this outlives
    // `multi`. Transfer thread only.
    std::unordered_map<curl_socket_t, KeptConnection> kept;
    CurlMultiPtr multi;
    std::thread thread;

    std::mutex mutex;
    bool stopping = false;
    std::vector<std::shared_ptr<HttpTransfer>> to_add;
    std::vector<std::shared_ptr<HttpTransfer>> to_cancel;

    std::unordered_map<CURL*, std::shared_ptr<HttpTransfer>> active;  // transfer thread only
};

namespace {

// Waits, without blocking the thread, until the transfer has its headers (or its
// whole body) or has failed.
class TransferAwaiter {
  public:
    TransferAwaiter(std::shared_ptr<HttpTransfer> transfer, bool for_body)
        : m_transfer(std::move(transfer)), m_for_body(for_body) {}

    bool await_ready() const {
        std::lock_guard lock(m_transfer->mutex);
        return m_transfer->ready_locked(m_for_body);
    }
    bool await_suspend(std::coroutine_handle<> awaiter) {
        std::lock_guard lock(m_transfer->mutex);
        if (m_transfer->ready_locked(m_for_body)) {
            return false;
        }
        Runtime& runtime = current_runtime();
        m_awaiter = awaiter;
        m_transfer->waiter.emplace(
            HttpTransfer::Waiter{awaiter, &runtime, ExternalWork(runtime), m_for_body});
        return true;
    }
    void await_resume() const noexcept {}

    // A frame destroyed while it waits (its runtime shutting down) withdraws, so the
    // transfer never resumes it.
    ~TransferAwaiter() {
        std::lock_guard lock(m_transfer->mutex);
        if (m_transfer->waiter && m_transfer->waiter->handle == m_awaiter) {
            m_transfer->waiter.reset();
        }
    }
    TransferAwaiter(const TransferAwaiter&) = delete;
    TransferAwaiter& operator=(const TransferAwaiter&) = delete;

  private:
    std::shared_ptr<HttpTransfer> m_transfer;
    bool m_for_body;
    std::coroutine_handle<> m_awaiter;
};

// Runs on the transfer thread; nothing may throw out of it.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    const std::size_t length = size * count;
    auto* transfer = static_cast<HttpTransfer*>(user);
    try {
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        transfer->sent_unanswered = false;
        if (line.starts_with("HTTP/")) {
            // A new status line: an interim (1xx) answer's headers are dropped.
            const auto space = line.find(' ');
            std::uint16_t status = 0;
            if (space != std::string_view::npos && line.size() >= space + 4) {
                for (std::size_t i = space + 1; i < space + 4; ++i) {
                    if (!base::is_ascii_digit(line[i])) {
                        return 0;
                    }
                    status = static_cast<std::uint16_t>(status * 10 + (line[i] - '0'));
                }
            }
            transfer->parsing_status = status;
            transfer->parsing_headers.clear();
            return length;
        }
        if (line.empty()) {
            // A redirect that libcurl follows (any 3xx with a Location) is not the answer.
            const bool followed =
                transfer->follows_redirects && transfer->parsing_status >= 300 &&
                transfer->parsing_status < 400 &&
                std::any_of(transfer->parsing_headers.begin(), transfer->parsing_headers.end(),
                            [](const HttpHeader& header) {
                                return base::ascii_equals_ignore_case(header.name, "Location");
                            });
            if (followed) {
                transfer->redirected = true;
            } else if (transfer->parsing_status >= 200) {
                std::unique_lock lock(transfer->mutex);
                if (!transfer->headers_done) {
                    transfer->headers_done = true;
                    transfer->status = transfer->parsing_status;
                    transfer->headers = std::move(transfer->parsing_headers);
                    transfer->wake_locked(lock);
                }
            }
            return length;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
                value.remove_suffix(1);
            }
            transfer->parsing_headers.push_back(
                HttpHeader{std::string(line.substr(0, colon)), std::string(value), false});
        }
        return length;
    } catch (...) {
        return 0;  // aborts the transfer
    }
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    const std::size_t length = size * count;
    auto* transfer = static_cast<HttpTransfer*>(user);
    if (transfer->abandoned) {
        return 0;
    }
    try {
        std::lock_guard lock(transfer->mutex);
        transfer->response_body.append(data, length);
        return length;
    } catch (...) {
        return 0;
    }
}

// Called before each request is written, its connection chosen. When a reused connection
// closes before any byte of an answer, libcurl sends the same request again on a new
// connection, although the service may have acted on it; that attempt is refused, so a
// request goes out at most once and the transfer ends as a lost connection. The request of
// a followed redirect comes after an answer and goes out. A kept connection that is no
// longer fit (HttpClientCore::admit) is left before anything is written on it, and the
// transfer starts again on a new one.
int on_request_start(void* user, char* peer_ip, char* local_ip, int peer_port,
                     int local_port) noexcept {
    auto* transfer = static_cast<HttpTransfer*>(user);
    if (transfer->sent_unanswered) {
        transfer->resend_refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    try {
        transfer->connection = std::string(local_ip) + ":" + std::to_string(local_port) + ">" +
                               peer_ip + ":" + std::to_string(peer_port);
        if (!transfer->owner->admit(transfer->connection)) {
            transfer->restart_on_new_connection = true;
            return CURL_PREREQFUNC_ABORT;
        }
    } catch (...) {
        return CURL_PREREQFUNC_ABORT;
    }
    transfer->sent_unanswered = true;
    return CURL_PREREQFUNC_OK;
}

// libcurl closes every socket of the client's connections through this.
int close_socket(void* user, curl_socket_t socket) noexcept {
    static_cast<HttpClientCore*>(user)->kept.erase(socket);
    return ::close(socket);
}

std::shared_ptr<HttpTransfer> failed_transfer(HttpErrorKind kind, std::string message) {
    auto transfer = std::make_shared<HttpTransfer>();
    transfer->finish(HttpError{kind, std::move(message)});
    return transfer;
}

}  // namespace
}  // namespace detail

void init_tls() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view http_method_text(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get:
            return "GET";
        case HttpMethod::Head:
            return "HEAD";
        case HttpMethod::Post:
            return "POST";
        case HttpMethod::Put:
            return "PUT";
        case HttpMethod::Patch:
            return "PATCH";
        case HttpMethod::Delete:
            return "DELETE";
    }
    return "GET";
}

std::string_view http_error_kind_text(HttpErrorKind kind) {
    switch (kind) {
        case HttpErrorKind::InvalidRequest:
            return "invalid request";
        case HttpErrorKind::NameResolution:
            return "name resolution failed";
        case HttpErrorKind::Connect:
            return "connection failed";
        case HttpErrorKind::Tls:
            return "TLS failed";
        case HttpErrorKind::Timeout:
            return "timed out";
        case HttpErrorKind::ConnectionLost:
            return "connection lost";
        case HttpErrorKind::Other:
            return "transfer failed";
    }
    return "transfer failed";
}

std::string describe_http_error(const HttpError& error) {
    std::string text(http_error_kind_text(error.kind));
    if (!error.message.empty()) {
        text += ": ";
        text += error.message;
    }
    return text;
}

HttpClientBuilder http_client_builder() {
    return HttpClientBuilder{};
}

HttpClientBuilder& HttpClientBuilder::set_user_agent(std::string user_agent) {
    m_user_agent = std::move(user_agent);
    return *this;
}

HttpClientBuilder& HttpClientBuilder::set_connect_timeout(Duration timeout) {
    m_connect_timeout = timeout;
    return *this;
}

HttpClientBuilder& HttpClientBuilder::set_total_timeout(Duration timeout) {
    m_total_timeout = timeout;
    return *this;
}

HttpClientBuilder& HttpClientBuilder::set_stall_limit(long bytes_per_second, Duration time) {
    m_stall_bytes_per_second = bytes_per_second;
    m_stall_time = time;
    return *this;
}

HttpClientBuilder& HttpClientBuilder::set_idle_connection_limit(Duration limit) {
    m_idle_connection_limit = limit;
    return *this;
}

HttpClientBuilder& HttpClientBuilder::follow_https_redirects(int count) {
    m_https_redirects = std::max(count, 0);
    return *this;
}

HttpClientBuilder& HttpClientBuilder::add_trusted_ca_file(std::string path) {
    m_ca_files.push_back(std::move(path));
    return *this;
}

HttpClientBuilder& HttpClientBuilder::add_connect_to(std::string host_port,
                                                     std::string to_host_port) {
    m_connect_to.push_back(host_port + ":" + to_host_port);
    return *this;
}

void set_http_test_overrides(HttpTestOverrides overrides) {
    std::lock_guard lock(g_overrides_mutex);
    g_overrides = std::move(overrides);
}

base::Result<HttpClient, HttpError> build_http_client(HttpClientBuilder builder) {
    init_tls();
    detail::HttpClientSettings settings;
    settings.user_agent = std::move(builder.m_user_agent);
    settings.connect_timeout_ms = to_milliseconds(builder.m_connect_timeout);
    settings.total_timeout_ms = to_milliseconds(builder.m_total_timeout);
    settings.idle_connection_limit_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(builder.m_idle_connection_limit)
            .count();
    settings.https_redirects = builder.m_https_redirects;
    Duration stall_time = builder.m_stall_time;
    settings.requested = HttpLimits{builder.m_connect_timeout, builder.m_total_timeout,
                                    builder.m_stall_bytes_per_second, builder.m_stall_time};
    std::vector<std::string> ca_files = std::move(builder.m_ca_files);
    settings.connect_to = std::move(builder.m_connect_to);
    {
        std::lock_guard lock(g_overrides_mutex);
        ca_files.insert(ca_files.end(), g_overrides.ca_files.begin(), g_overrides.ca_files.end());
        for (const auto& [from, to] : g_overrides.connect_to) {
            settings.connect_to.push_back(from + ":" + to);
        }
        if (g_overrides.connect_timeout) {
            settings.connect_timeout_ms = to_milliseconds(*g_overrides.connect_timeout);
        }
        if (g_overrides.total_timeout) {
            settings.total_timeout_ms = to_milliseconds(*g_overrides.total_timeout);
        }
        if (g_overrides.stall_time && stall_time > Duration::zero()) {
            stall_time = *g_overrides.stall_time;
        }
    }
    if (stall_time > Duration::zero()) {
        // The library counts the time in whole seconds.
        settings.stall_bytes_per_second = builder.m_stall_bytes_per_second;
        settings.stall_seconds =
            static_cast<long>(std::chrono::ceil<std::chrono::seconds>(stall_time).count());
    }
    if (!ca_files.empty()) {
        // CURLOPT_CAINFO replaces the default store: join the default bundle and the
        // extra certificates into one file of the client's own. A file rather than a
        // blob, so that the library keeps the parsed store between connections.
        detail::CurlEasyPtr probe(curl_easy_init());
        char* default_bundle = nullptr;
        std::string bundle;
        if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &default_bundle) == CURLE_OK &&
            default_bundle) {
            bundle = read_file(default_bundle).value_or("");
        }
        for (const auto& path : ca_files) {
            auto pem = read_file(path);
            if (!pem) {
                return base::Unexpected(
                    HttpError{HttpErrorKind::Tls, "cannot read the CA file " + path});
            }
            bundle += "\n" + *pem;
        }
        std::string name =
            (std::filesystem::temp_directory_path() / "quorvanta-ca.XXXXXX").string();
        const int fd = ::mkstemp(name.data());
        const bool written = fd >= 0 && ::write(fd, bundle.data(), bundle.size()) ==
                                            static_cast<ssize_t>(bundle.size());
        if (fd >= 0) {
            ::close(fd);
        }
        if (!written) {
            std::remove(name.c_str());
            return base::Unexpected(HttpError{HttpErrorKind::Tls, "cannot write the CA bundle"});
        }
        settings.ca_file = std::move(name);
    }

    auto core = std::make_shared<detail::HttpClientCore>(std::move(settings));
    if (!core->multi) {
        return base::Unexpected(HttpError{HttpErrorKind::Other, "cannot create a transfer handle"});
    }
    core->thread = std::thread([raw = core.get()] { raw->run(); });
    return HttpClient{std::move(core)};
}

HttpRequest HttpClient::http_request(HttpMethod method, std::string address) const {
    return HttpRequest{*this, method, std::move(address)};
}

HttpLimits HttpClient::requested_limits() const {
    return m_core->settings.requested;
}

HttpRequest& HttpRequest::add_bearer_header(std::string_view token) {
    set_request_header("Authorization", "Bearer " + std::string(token));
    for (auto& header : m_headers) {
        if (base::ascii_equals_ignore_case(header.name, "Authorization")) {
            header.sensitive = true;
        }
    }
    return *this;
}

HttpRequest& HttpRequest::set_request_header(std::string name, std::string value) {
    std::erase_if(m_headers, [&](const HttpHeader& header) {
        return base::ascii_equals_ignore_case(header.name, name);
    });
    m_headers.push_back(HttpHeader{std::move(name), std::move(value), false});
    return *this;
}

HttpRequest& HttpRequest::json_body(std::string json_text) {
    m_body = std::move(json_text);
    return set_request_header("Content-Type", "application/json");
}

HttpRequest& HttpRequest::json_body(const nlohmann::json& value) {
    // Texts from outside may hold invalid UTF-8: written as U+FFFD instead of throwing.
    return json_body(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string HttpRequest::describe() const {
    std::string text(http_method_text(m_method));
    text += ' ';
    text += m_address;
    for (const auto& header : m_headers) {
        text += '\n';
        text += header.name;
        text += ": ";
        text += header.sensitive ? std::string("<redacted>") : header.value;
    }
    if (!m_body.empty()) {
        text += "\n(body: " + std::to_string(m_body.size()) + " bytes)";
    }
    return text;
}

PendingResponse send_request(HttpRequest request) {
    using detail::failed_transfer;
    for (const auto& header : request.m_headers) {
        if (!is_token(header.name) || !is_field_value(header.value)) {
            return PendingResponse{nullptr,
                                   failed_transfer(HttpErrorKind::InvalidRequest,
                                                   "header " + header.name + " is not allowed")};
        }
    }
    detail::CurlUrlPtr url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, request.m_address.c_str(), 0) != CURLUE_OK) {
        return PendingResponse{
            nullptr, failed_transfer(HttpErrorKind::InvalidRequest, "the address does not parse")};
    }

    char* scheme = nullptr;
    const bool https = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                       std::string_view(scheme) == "https";
    curl_free(scheme);

    const auto& core = request.m_client.m_core;
    const auto& settings = core->settings;
    auto transfer = std::make_shared<detail::HttpTransfer>();
    transfer->core = core;
    transfer->owner = core.get();
    transfer->easy.reset(curl_easy_init());
    CURL* easy = transfer->easy.get();
    if (!easy) {
        return PendingResponse{nullptr,
                               failed_transfer(HttpErrorKind::Other, "cannot create a transfer")};
    }

    bool ok = true;
    for (const auto& header : request.m_headers) {
        ok = ok && detail::append_slist(transfer->header_list,
                                        (header.name + ": " + header.value).c_str());
    }
    // Sent at once rather than after a "100 Continue" round trip.
    ok = ok && detail::append_slist(transfer->header_list, "Expect:");
    for (const auto& item : settings.connect_to) {
        ok = ok && detail::append_slist(transfer->connect_to_list, item.c_str());
    }
    if (!ok) {
        return PendingResponse{nullptr, failed_transfer(HttpErrorKind::Other, "out of memory")};
    }

    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) {
            code = curl_easy_setopt(easy, option, value);
        }
    };
    set(CURLOPT_URL, request.m_address.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HTTPHEADER, transfer->header_list.get());
    set(CURLOPT_HEADERFUNCTION, &detail::on_header_line);
    set(CURLOPT_HEADERDATA, transfer.get());
    set(CURLOPT_WRITEFUNCTION, &detail::on_body_bytes);
    set(CURLOPT_WRITEDATA, transfer.get());
    set(CURLOPT_PREREQFUNCTION, &detail::on_request_start);
    set(CURLOPT_PREREQDATA, transfer.get());
    set(CURLOPT_CLOSESOCKETFUNCTION, &detail::close_socket);
    set(CURLOPT_CLOSESOCKETDATA, core.get());
    if (https && settings.https_redirects > 0) {
        transfer->follows_redirects = true;
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, settings.https_redirects);
        set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    if (!settings.user_agent.empty()) {
        set(CURLOPT_USERAGENT, settings.user_agent.c_str());
    }
    if (settings.connect_timeout_ms > 0) {
        set(CURLOPT_CONNECTTIMEOUT_MS, settings.connect_timeout_ms);
    }
    if (settings.total_timeout_ms > 0) {
        set(CURLOPT_TIMEOUT_MS, settings.total_timeout_ms);
    }
    if (settings.stall_seconds > 0) {
        set(CURLOPT_LOW_SPEED_LIMIT, settings.stall_bytes_per_second);
        set(CURLOPT_LOW_SPEED_TIME, settings.stall_seconds);
    }
    if (!settings.ca_file.empty()) {
        set(CURLOPT_CAINFO, settings.ca_file.c_str());
    }
    if (transfer->connect_to_list) {
        set(CURLOPT_CONNECT_TO, transfer->connect_to_list.get());
        // Loopback stand-ins are never reached through a proxy.
        set(CURLOPT_NOPROXY, "*");
    }

    transfer->request_body = std::move(request.m_body);
    const auto body_size = static_cast<curl_off_t>(transfer->request_body.size());
    switch (request.m_method) {
        case HttpMethod::Get:
            set(CURLOPT_HTTPGET, 1L);
            break;
        case HttpMethod::Head:
            set(CURLOPT_NOBODY, 1L);
            break;
        case HttpMethod::Post:
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDSIZE_LARGE, body_size);
            set(CURLOPT_POSTFIELDS, transfer->request_body.c_str());
            break;
        case HttpMethod::Put:
        case HttpMethod::Patch:
        case HttpMethod::Delete:
            set(CURLOPT_CUSTOMREQUEST, http_method_text(request.m_method).data());
            if (!transfer->request_body.empty()) {
                set(CURLOPT_POSTFIELDSIZE_LARGE, body_size);
                set(CURLOPT_POSTFIELDS, transfer->request_body.c_str());
            }
            break;
    }
    if (code != CURLE_OK) {
        return PendingResponse{nullptr,
                               failed_transfer(classify_curl_code(code), curl_easy_strerror(code))};
    }
    core->start(transfer);
    return PendingResponse{core, std::move(transfer)};
}

PendingResponse::PendingResponse(std::shared_ptr<detail::HttpClientCore> client,
                                 std::shared_ptr<detail::HttpTransfer> transfer)
    : m_client(std::move(client)), m_transfer(std::move(transfer)) {}
PendingResponse::PendingResponse(PendingResponse&&) noexcept = default;
PendingResponse& PendingResponse::operator=(PendingResponse&& other) noexcept {
    if (this != &other) {
        PendingResponse dropped(std::move(*this));
        m_client = std::move(other.m_client);
        m_transfer = std::move(other.m_transfer);
    }
    return *this;
}

namespace {
void abandon(const std::shared_ptr<detail::HttpTransfer>& transfer) {
    if (!transfer) {
        return;
    }
    {
        std::lock_guard lock(transfer->mutex);
        if (transfer->finished) {
            return;
        }
    }
    if (auto core = transfer->core.lock()) {
        core->cancel(transfer);
    }
}
}  // namespace

PendingResponse::~PendingResponse() {
    abandon(m_transfer);
}

HttpResponse::HttpResponse(std::shared_ptr<detail::HttpClientCore> client,
                           std::shared_ptr<detail::HttpTransfer> transfer, std::uint16_t status,
                           std::vector<HttpHeader> headers)
    : m_client(std::move(client)),
      m_transfer(std::move(transfer)),
      m_status(status),
      m_headers(std::move(headers)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
    if (this != &other) {
        HttpResponse dropped(std::move(*this));
        m_client = std::move(other.m_client);
        m_transfer = std::move(other.m_transfer);
        m_status = other.m_status;
        m_headers = std::move(other.m_headers);
    }
    return *this;
}
HttpResponse::~HttpResponse() {
    abandon(m_transfer);
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& header : m_headers) {
        if (base::ascii_equals_ignore_case(header.name, name)) {
            return std::string_view(header.value);
        }
    }
    return std::nullopt;
}

Task<base::Result<HttpResponse, HttpError>> await_response(PendingResponse pending) {
    auto client = std::move(pending.m_client);
    auto transfer = std::move(pending.m_transfer);
    co_await detail::TransferAwaiter(transfer, false);
    std::unique_lock lock(transfer->mutex);
    if (!transfer->headers_done) {
        HttpError error = transfer->error.value_or(HttpError{HttpErrorKind::Other, "no answer"});
        lock.unlock();
        co_return base::Unexpected(std::move(error));
    }
    const auto status = transfer->status;
    auto headers = transfer->headers;
    lock.unlock();
    co_return HttpResponse(std::move(client), std::move(transfer), status, std::move(headers));
}

Task<base::Result<std::string, HttpError>> read_response_bytes(HttpResponse& response) {
    auto transfer = response.m_transfer;
    if (!transfer) {
        co_return std::string();
    }
    co_await detail::TransferAwaiter(transfer, true);
    std::lock_guard lock(transfer->mutex);
    if (transfer->error) {
        co_return base::Unexpected(*transfer->error);
    }
    if (transfer->body_taken) {
        co_return std::string();
    }
    transfer->body_taken = true;
    co_return std::move(transfer->response_body);
}

}  // namespace quorvanta::platform
