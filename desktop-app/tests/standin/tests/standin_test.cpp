// The stand-in as an HTTP proxy, seen through a plain libcurl client, and its endings of
// quiet connections, seen through a plain TLS client.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include <quorvanta/test_support/https_standin.hpp>

namespace quorvanta::test_support {
namespace {

// Deleter that lets a unique_ptr end the easy handle with curl_easy_cleanup whichever way
// fetch_through_proxy returns.
struct CurlRelease {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};

// libcurl write callback: appends each chunk of size*count bytes to the std::string given as
// WRITEDATA; returning that same count tells libcurl the chunk was taken, and any other value
// would abort the transfer.
std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Defaults hold until curl fills them in: CURLE_FAILED_INIT, and status 0 when no response
// arrived.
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
    // The 5 s cap keeps a refused or stuck tunnel from hanging the test; NOSIGNAL stops libcurl
    // from using signals for that timeout.
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &fetched.body);
    fetched.code = curl_easy_perform(easy.get());
    // Stays 0 when the tunnel was refused and no response came.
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
    // Tunnels are recorded as host:port, and this single entry shows that exactly one CONNECT was
    // accepted.
    EXPECT_EQ(standin.tunnels(), (std::vector<std::string>{"cad.quorvanta.app:443"}));
    ASSERT_EQ(standin.requests().size(), 1u);
    // The request is recorded with path and query split at '?': "/c/demo?x=1" gives path "/c/demo"
    // and query "x=1".
    EXPECT_EQ(standin.requests().front().path, "/c/demo");
    EXPECT_EQ(standin.requests().front().query, "x=1");

    // Hosts it does not stand in for are refused, not forwarded anywhere.
    const Fetched elsewhere = fetch_through_proxy(standin, "https://example.org/");
    EXPECT_NE(elsewhere.code, CURLE_OK);
    // Both counts are unchanged after the refusal: no tunnel was recorded and no request reached
    // the script.
    EXPECT_EQ(standin.tunnels().size(), 1u);
    EXPECT_EQ(standin.requests().size(), 1u);
}

// One request over a TLS connection of its own; the socket stays open afterwards.
class TlsClient {
  public:
    explicit TlsClient(const HttpsStandin& standin)
        : m_context(SSL_CTX_new(TLS_client_method())), m_socket(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(standin.port());
        // Stops before SSL_new when the context, the socket or connect failed; the destructor
        // still closes a socket that was opened.
        if (!m_context || m_socket < 0 ||
            ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return;
        }
        m_ssl.reset(SSL_new(m_context.get()));
        if (!m_ssl || SSL_set_fd(m_ssl.get(), m_socket) != 1 || SSL_connect(m_ssl.get()) != 1) {
            m_ssl.reset();
        }
    }
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;
    // m_ssl is freed before the descriptor closes; SSL_free does not close a descriptor given by
    // SSL_set_fd, so the class closes it itself.
    ~TlsClient() {
        m_ssl.reset();
        if (m_socket >= 0) {
            ::close(m_socket);
        }
    }

    // Sends a GET and reads until the answer ends with `body_end`.
    bool get(const std::string& path, std::string_view body_end) {
        // There is no "Connection: close", so under HTTP/1.1 the connection stays alive after the
        // answer; the idle-close test depends on this.
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: quorvanta.app\r\n\r\n";
        if (!m_ssl ||
            SSL_write(m_ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) {
            return false;
        }
        std::string answer;
        char chunk[4096];
        // Content-Length is not parsed: reading stops only when the accumulated answer ends with
        // body_end, and a read of 0 or less (closed or failed) returns false.
        while (!answer.ends_with(body_end)) {
            const int count = SSL_read(m_ssl.get(), chunk, sizeof chunk);
            if (count <= 0) {
                return false;
            }
            answer.append(chunk, static_cast<std::size_t>(count));
        }
        return true;
    }

    // The raw descriptor lets the test poll and peek beneath the TLS layer.
    int socket() const { return m_socket; }

  private:
    struct ContextRelease {
        void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
    };
    struct SslRelease {
        void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
    };
    std::unique_ptr<SSL_CTX, ContextRelease> m_context;
    int m_socket;
    std::unique_ptr<SSL, SslRelease> m_ssl;
};

// What is waiting on the socket, without reading it: bytes (a TLS record), the end of the
// stream, or an error (EAGAIN for nothing yet).
struct Waiting {
    ssize_t peeked;
    int error;
};

// Peeks at one byte without blocking and without consuming it: 1 means bytes are waiting, 0 means
// the peer's FIN arrived, and -1 carries errno (EAGAIN, ECONNRESET); error is 0 unless peeked is
// negative.
Waiting waiting_on(int socket) {
    char byte;
    const ssize_t peeked = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return {peeked, peeked < 0 ? errno : 0};
}

// Each row expects a different peek: close_notify leaves an unread alert record ({1, 0}), FIN
// reads as end of stream ({0, 0}), RST reports ECONNRESET, and silence leaves nothing (EAGAIN).
TEST(HttpsStandinTest, EndsAQuietKeptAliveConnectionTheWayItWasTold) {
    struct Case {
        const char* name;
        IdleClose how;
        bool arrives;  // the client's socket turns readable
        Waiting seen;
    };
    const Case cases[] = {
        {"close_notify", IdleClose::CloseNotify, true, {1, 0}},
        {"FIN", IdleClose::Fin, true, {0, 0}},
        {"RST", IdleClose::Reset, true, {-1, ECONNRESET}},
        {"silent", IdleClose::Silent, false, {-1, EAGAIN}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto started = HttpsStandin::start();
        ASSERT_TRUE(started) << started.error();
        auto& standin = **started;
        standin.script("GET", "/x", StandinReply{200, {}, "answered"});
        // The row's way of ending and a 20 ms span of quiet are set before the client connects.
        standin.close_idle_connections(row.how, std::chrono::milliseconds(20));

        TlsClient client(standin);
        ASSERT_TRUE(client.get("/x", "answered"));
        ASSERT_TRUE(standin.wait_for_idle_close(1, std::chrono::seconds(10)));
        // Polling first, for up to 10 s, lets an in-flight byte, FIN or RST arrive before the
        // peek; the silent row skips the poll because nothing would arrive and it would wait out
        // the full 10 s.
        if (row.arrives) {
            pollfd readable{client.socket(), POLLIN, 0};
            ASSERT_EQ(::poll(&readable, 1, 10000), 1);
        }
        const Waiting seen = waiting_on(client.socket());
        EXPECT_EQ(seen.peeked, row.seen.peeked);
        EXPECT_EQ(seen.error, row.seen.error);
    }
}

}  // namespace
}  // namespace quorvanta::test_support
