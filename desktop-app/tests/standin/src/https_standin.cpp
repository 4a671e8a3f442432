// The stand-in's server: POSIX sockets, OpenSSL, a thread per connection.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <quorvanta/base/text.hpp>
#include <quorvanta/test_support/https_standin.hpp>
#include <quorvanta/test_support/time_factor.hpp>

namespace quorvanta::test_support {

namespace {

// Runs a local HTTPS server for tests: a loopback listener, an acceptor thread that starts one
// worker per connection, and replies scripted by method and path. Each connection may first take a
// CONNECT proxy request, then does a TLS handshake with a certificate from generate_test_pki and
// reads HTTP/1.1 requests in a loop, recording each and answering with the next scripted reply or
// a 404. Shared state lives in State under one mutex, whose condition variable wakes both tests
// waiting on results and workers waiting for stop(). The destructor runs stop() before deleting
// the certificate folder.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (base::ascii_equals_ignore_case(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Maps the status codes the replies commonly use to their phrases; any other code goes out with
// the phrase "Status", so the status line stays well formed.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// Deleters that let std::unique_ptr free each OpenSSL object with its matching free call.
struct SslCtxRelease {
    void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
};
struct SslRelease {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
struct BioRelease {
    void operator()(BIO* bio) const noexcept { BIO_free_all(bio); }
};
struct X509Release {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct KeyRelease {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};

// Owns one file descriptor and closes it on reset or destruction; -1 means empty. Declaring the
// move members leaves it without copy members, so one descriptor is not held by two owners.
class Fd {
  public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    // Self-move does nothing; otherwise the current descriptor is closed before taking the
    // other's.
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

  private:
    int m_fd;
};

// The replies scripted for one method and path, and the index of the one to give next.
struct Script {
    std::vector<StandinReply> replies;
    std::size_t next = 0;
};

}  // namespace

// Builds a reply with the given status and body and a single Content-Type header of
// application/json.
StandinReply StandinReply::json(int status, std::string body) {
    StandinReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = std::move(body);
    return reply;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    return find_header(headers, name);
}

// Shared by the acceptor, the workers and the public methods. The fields above mutex are set in
// start() before the acceptor thread begins; those after it are read and written only while it is
// held.
struct HttpsStandin::State {
    std::vector<std::string> host_names;
    std::filesystem::path folder;
    std::string ca_file;
    std::string server_certificate_file;
    std::unique_ptr<SSL_CTX, SslCtxRelease> tls;
    Fd listener;
    // With wake_write, a pipe: stop() writes one byte so the acceptor's poll on wake_read returns.
    Fd wake_read;
    Fd wake_write;
    std::uint16_t port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    // Keyed by (method, path); the path excludes the query string, which read_request splits off.
    std::map<std::pair<std::string, std::string>, Script> scripts;
    std::vector<RecordedRequest> recorded;
    std::vector<std::string> tunnel_targets;
    // Counts accepted connections; each connection's ordinal is the count after its increment, so
    // the first is 1.
    std::uint64_t connections = 0;
    // Sockets of live connections, which stop() shuts down to unblock their workers; a worker
    // removes its own before closing it.
    std::vector<int> open_sockets;
    std::vector<std::thread> workers;
    IdleClose idle_close = IdleClose::Keep;
    std::chrono::milliseconds idle_after{0};
    // Ordinals of connections ended by the idle rule, in the order they ended.
    std::vector<std::uint64_t> idle_closed;

    // Waits for `duration` or until the stand-in stops; true when it stops.
    bool wait_or_stop(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, duration, [this] { return stopping; });
    }
    // Blocks a worker until stop(), keeping its connection open with nothing sent.
    void wait_for_stop() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return stopping; });
    }

    // Unscripted pairs and empty sequences get a 404 JSON reply. Otherwise the sequence advances
    // and then sticks on its last reply: with three replies, successive requests get indexes 0, 1,
    // 2, 2, 2, while next stops at 3.
    StandinReply reply_for(const std::string& method, const std::string& path) {
        std::lock_guard lock(mutex);
        auto found = scripts.find({method, path});
        if (found == scripts.end() || found->second.replies.empty()) {
            return StandinReply::json(404, R"({"error":"not_found"})");
        }
        Script& script = found->second;
        const std::size_t index = std::min(script.next, script.replies.size() - 1);
        script.next = std::min(script.next + 1, script.replies.size());
        return script.replies[index];
    }

    void accept_loop() {
        // Writes to a connection the client closed fail with EPIPE rather than raise
        // SIGPIPE; the connection threads inherit the mask.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        // The loop ends when poll fails other than by interruption, when the wake pipe becomes
        // readable, or when stop() has begun.
        for (;;) {
            pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // Checking the wake pipe before accepting lets stop() end the loop even while clients
            // are still connecting.
            if (fds[1].revents != 0) {
                return;
            }
            const int client = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept is skipped, so one bad connection does not end the server.
            if (client < 0) {
                continue;
            }
            // The lock makes counting, registering the socket and starting the worker one step
            // against stop(), which swaps the workers out under the same lock; a connection
            // accepted after stop() began is closed here instead.
            std::lock_guard lock(mutex);
            if (stopping) {
                ::close(client);
                return;
            }
            // Turning off Nagle's algorithm sends small replies at once.
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            const std::uint64_t ordinal = ++connections;
            open_sockets.push_back(client);
            // The worker takes the client socket into its own Fd and closes it when done.
            workers.emplace_back([this, client, ordinal] { serve_connection(client, ordinal); });
        }
    }

    // A TLS connection begins with a handshake record (0x16); anything else is taken
    // for a proxy request. True when TLS may start on the socket.
    bool accept_proxy_tunnel(int socket) {
        unsigned char first = 0;
        if (::recv(socket, &first, 1, MSG_PEEK) != 1) {
            return false;
        }
        // The peeked byte stays in the socket for SSL_accept to read.
        if (first == 0x16) {
            return true;
        }
        std::string head;
        char byte;
        // Reads one byte at a time so nothing past the request head is taken, leaving the TLS
        // handshake that follows untouched; a head over 16384 bytes or a closed socket gives up.
        while (!head.ends_with("\r\n\r\n")) {
            if (::recv(socket, &byte, 1, 0) != 1 || head.size() > 16384) {
                return false;
            }
            head.push_back(byte);
        }
        const auto first_space = head.find(' ');
        const auto second_space = head.find(' ', first_space + 1);
        if (first_space == std::string::npos || second_space == std::string::npos) {
            return false;
        }
        const std::string method = head.substr(0, first_space);
        const std::string target = head.substr(first_space + 1, second_space - first_space - 1);
        // For "a.test:443" host is "a.test"; with no colon, substr takes the whole target and the
        // colon check below refuses it.
        const auto colon = target.rfind(':');
        const std::string host = target.substr(0, colon);
        const bool known =
            std::find(host_names.begin(), host_names.end(), host) != host_names.end();
        // Anything but a CONNECT with a port to one of host_names is answered 403 and the
        // connection ends.
        if (method != "CONNECT" || colon == std::string::npos || !known) {
            const std::string_view refusal =
                "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)!::send(socket, refusal.data(), refusal.size(), MSG_NOSIGNAL);
            return false;
        }
        {
            std::lock_guard lock(mutex);
            // Kept for tunnels(), in the order the tunnels opened.
            tunnel_targets.push_back(target);
        }
        const std::string_view established = "HTTP/1.1 200 Connection Established\r\n\r\n";
        // True only when the whole reply went out.
        return ::send(socket, established.data(), established.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(established.size());
    }

    // Proxy handling, the TLS handshake and the request loop run in that order, and any failure
    // skips to cleanup; only a connection that ended under the idle rule gets the close matching
    // the rule's kind.
    void serve_connection(int socket, std::uint64_t ordinal) {
        Fd owned(socket);
        std::unique_ptr<SSL, SslRelease> ssl(SSL_new(tls.get()));
        std::optional<IdleClose> ended_idle;
        if (ssl && accept_proxy_tunnel(socket) && SSL_set_fd(ssl.get(), socket) == 1 &&
            SSL_accept(ssl.get()) == 1) {
            ended_idle = serve_requests(ssl.get(), socket, ordinal);
        }
        // Silent: the ordinal is recorded now so tests see it while the connection stays open and
        // quiet until stop().
        if (ended_idle == IdleClose::Silent) {
            {
                std::lock_guard lock(mutex);
                idle_closed.push_back(ordinal);
            }
            changed.notify_all();
            wait_for_stop();
        } else if (ended_idle == IdleClose::CloseNotify) {
            // Sends a TLS close_notify alert before the socket closes.
            SSL_shutdown(ssl.get());
        } else if (ended_idle == IdleClose::Reset) {
            // Closing with a zero linger time sends RST instead of FIN.
            const linger no_linger{1, 0};
            ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger);
        }
        {
            std::lock_guard lock(mutex);
            std::erase(open_sockets, socket);
            // `owned` closes the socket after it left the list, so stop() never shuts
            // down a number the system has given out again.
            ssl.reset();
            owned.reset();
            // The Silent case already recorded its ordinal before waiting.
            if (ended_idle && *ended_idle != IdleClose::Silent) {
                idle_closed.push_back(ordinal);
            }
        }
        // Wakes tests blocked in wait_for_idle_close.
        changed.notify_all();
    }

    // After an answer, waits for the next request under the idle rule; the rule's kind
    // when the connection stayed quiet for its time.
    std::optional<IdleClose> wait_while_idle(SSL* ssl, int socket, const std::string& buffer) {
        // The rule is copied under the lock so close_idle_connections may change it while this
        // waits.
        IdleClose how;
        std::chrono::milliseconds after;
        {
            std::lock_guard lock(mutex);
            how = idle_close;
            after = idle_after;
        }
        // Bytes already buffered, in the string or inside OpenSSL, mean a request is waiting, so
        // the idle rule does not apply.
        if (how == IdleClose::Keep || !buffer.empty() || SSL_pending(ssl) > 0) {
            return std::nullopt;
        }
        const auto deadline = std::chrono::steady_clock::now() + after;
        for (;;) {
            // Recomputed after each interruption so the total wait stays at `after`; rounding up
            // turns a remainder of 0.3 ms into a 1 ms poll rather than a zero-timeout one.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{socket, POLLIN, 0};
            const int count = ::poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0)));
            if (count > 0) {
                return std::nullopt;  // a request, the client's close, or stop()
            }
            // Timed out with nothing to read: the connection counts as idle.
            if (count == 0) {
                return how;
            }
            if (errno != EINTR) {
                return std::nullopt;
            }
        }
    }

    // SSL_write may take fewer bytes than offered; the loop writes the rest, and any error or
    // close gives false.
    static bool write_all(SSL* ssl, std::string_view bytes) {
        while (!bytes.empty()) {
            const int written = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
            if (written <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    // Reads more bytes into `buffer`; false at the end of the connection.
    static bool read_more(SSL* ssl, std::string& buffer) {
        // Takes at most 16384 bytes per call, blocking until something arrives.
        char chunk[16384];
        const int count = SSL_read(ssl, chunk, sizeof chunk);
        if (count <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(count));
        return true;
    }

    // Parses the next request from `buffer`, reading more as needed, and leaves any bytes past it
    // in `buffer` for the next call. Gives nothing on a closed connection or a malformed request
    // line.
    static std::optional<RecordedRequest> read_request(SSL* ssl, std::string& buffer) {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!read_more(ssl, buffer)) {
                return std::nullopt;
            }
        }
        const std::string head = buffer.substr(0, end);
        // Drops the head and its blank line, leaving the first body bytes at the front.
        buffer.erase(0, end + 4);

        RecordedRequest request;
        std::size_t line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        const auto first_space = request_line.find(' ');
        const auto second_space = request_line.find(' ', first_space + 1);
        // The request line needs method, target and version separated by spaces.
        if (first_space == std::string::npos || second_space == std::string::npos) {
            return std::nullopt;
        }
        request.method = request_line.substr(0, first_space);
        const std::string target =
            request_line.substr(first_space + 1, second_space - first_space - 1);
        const auto question = target.find('?');
        // For "/v1/items?page=2" the path is "/v1/items" and the query "page=2"; with no '?' the
        // whole target is the path and query is not assigned.
        request.path = target.substr(0, question);
        if (question != std::string::npos) {
            request.query = target.substr(question + 1);
        }
        // Each pass takes the line after line_end; on the last one line_end becomes npos, so
        // substr runs to the end of the head and the loop stops after it.
        while (line_end != std::string::npos) {
            const std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            const std::string line = head.substr(start, line_end - start);
            const auto colon = line.find(':');
            // Lines with no colon are skipped; line_end has already moved on.
            if (colon == std::string::npos) {
                continue;
            }
            std::string value = line.substr(colon + 1);
            // Trims spaces and tabs at both ends: "  a.test \t" gives "a.test"; an all-blank value
            // becomes empty.
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t") + 1);
            // Names keep their case and order; duplicates are all kept, and header() returns the
            // first.
            request.headers.emplace_back(line.substr(0, colon), std::move(value));
        }

        // A client that sent Expect: 100-continue waits for this interim reply before sending the
        // body, so it goes out before the body is read.
        if (find_header(request.headers, "Expect").value_or("") == "100-continue" &&
            !write_all(ssl, "HTTP/1.1 100 Continue\r\n\r\n")) {
            return std::nullopt;
        }
        if (auto length = find_header(request.headers, "Content-Length")) {
            // Text that is not a number parses as 0, giving an empty body.
            const std::size_t size = std::strtoull(length->c_str(), nullptr, 10);
            // Reads until the whole body is buffered; any extra bytes stay for the next request.
            while (buffer.size() < size) {
                if (!read_more(ssl, buffer)) {
                    return std::nullopt;
                }
            }
            request.body = buffer.substr(0, size);
            buffer.erase(0, size);
        } else if (base::ascii_equals_ignore_case(
                       find_header(request.headers, "Transfer-Encoding").value_or(""), "chunked")) {
            for (;;) {
                std::size_t size_end;
                while ((size_end = buffer.find("\r\n")) == std::string::npos) {
                    if (!read_more(ssl, buffer)) {
                        return std::nullopt;
                    }
                }
                // The chunk size is hex, and strtoull stops at the first character that is not,
                // such as the CR or a ';'.
                const std::size_t size = std::strtoull(buffer.c_str(), nullptr, 16);
                buffer.erase(0, size_end + 2);
                // Waits for the data and its trailing CRLF. For "5\r\nhello\r\n0\r\n\r\n": size 5
                // appends "hello" and drops 7 bytes, then size 0 needs only the final CRLF,
                // appends nothing and ends the loop.
                while (buffer.size() < size + 2) {
                    if (!read_more(ssl, buffer)) {
                        return std::nullopt;
                    }
                }
                request.body.append(buffer, 0, size);
                buffer.erase(0, size + 2);
                if (size == 0) {
                    break;
                }
            }
        }
        // With neither header the body stays empty.
        return request;
    }

    // Answers requests on one connection until a request's behaviour, an error or the idle rule
    // ends it; gives the idle rule's kind only in that last case.
    std::optional<IdleClose> serve_requests(SSL* ssl, int socket, std::uint64_t ordinal) {
        std::string buffer;
        // answered is false only on the first pass, so the idle rule applies between requests and
        // never before the first.
        for (bool answered = false;; answered = true) {
            if (answered) {
                if (auto ended = wait_while_idle(ssl, socket, buffer)) {
                    return ended;
                }
            }
            std::optional<RecordedRequest> request = read_request(ssl, buffer);
            if (!request) {
                return std::nullopt;
            }
            request->connection = ordinal;
            const bool close_after =
                base::ascii_equals_ignore_case(request->header("Connection").value_or(""), "close");
            // The scripted reply is taken before the request is recorded, so a test woken by
            // wait_for_requests sees the script already advanced.
            const StandinReply reply = reply_for(request->method, request->path);
            {
                std::lock_guard lock(mutex);
                // Recorded before any delay or failure behaviour, so tests also see requests that
                // never got an answer.
                recorded.push_back(*request);
            }
            changed.notify_all();

            // DropBeforeAnswer closes with nothing sent.
            if (reply.behaviour == StandinBehaviour::DropBeforeAnswer) {
                return std::nullopt;
            }
            if (reply.behaviour == StandinBehaviour::NeverAnswer) {
                wait_for_stop();
                return std::nullopt;
            }
            // A delay cut short by stop() abandons the answer.
            if (reply.delay.count() > 0 && wait_or_stop(reply.delay)) {
                return std::nullopt;
            }
            std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                               std::string(reason_phrase(reply.status)) + "\r\n";
            for (const auto& [name, value] : reply.headers) {
                head += name + ": " + value + "\r\n";
            }
            // Content-Length gives the full body size even when only half the body is sent below.
            head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            if (close_after) {
                head += "Connection: close\r\n";
            }
            head += "\r\n";
            // A partial body sends its first half, rounded down: a 9-byte body sends 4 bytes after
            // a head announcing 9.
            const bool partial = reply.behaviour == StandinBehaviour::StallMidBody ||
                                 reply.behaviour == StandinBehaviour::DropMidBody;
            // One write: a head and body in separate segments would wait on the
            // client's delayed acknowledgement.
            head.append(partial ? std::string_view(reply.body).substr(0, reply.body.size() / 2)
                                : std::string_view(reply.body));
            if (!write_all(ssl, head)) {
                return std::nullopt;
            }
            // StallMidBody keeps the connection open after the half body until stop().
            if (reply.behaviour == StandinBehaviour::StallMidBody) {
                wait_for_stop();
                return std::nullopt;
            }
            // DropMidBody and a request's Connection: close end the connection after this answer.
            if (reply.behaviour == StandinBehaviour::DropMidBody || close_after) {
                return std::nullopt;
            }
        }
    }
};

// Builds the State step by step and gives an error message at the first failure; the acceptor
// thread starts only after the certificates, TLS context, listener and wake pipe all exist.
base::Result<std::unique_ptr<HttpsStandin>, std::string> HttpsStandin::start(Options options) {
    auto state = std::make_unique<State>();
    state->host_names = options.host_names;
    auto pki = generate_test_pki(options.host_names);
    if (!pki) {
        return base::Unexpected(pki.error());
    }

    // mkdtemp replaces the XXXXXX in place, so the array then holds the created folder's name.
    char folder_template[] = "/tmp/quorvanta-standin.XXXXXX";
    if (!::mkdtemp(folder_template)) {
        return base::Unexpected(std::string("cannot make a folder for the test CA"));
    }
    state->folder = folder_template;
    state->ca_file = (state->folder / "ca.pem").string();
    state->server_certificate_file = (state->folder / "server.pem").string();
    // Only the CA and server certificates are written, for ca_file() and
    // server_certificate_file(); the server's private key stays in memory.
    for (const auto& [path, pem] :
         {std::pair{state->ca_file, pki->ca_pem},
          std::pair{state->server_certificate_file, pki->server_certificate_pem}}) {
        std::ofstream out(path, std::ios::binary);
        out << pem;
        if (!out) {
            return base::Unexpected(std::string("cannot write the test certificates"));
        }
    }

    state->tls.reset(SSL_CTX_new(TLS_server_method()));
    if (!state->tls) {
        return base::Unexpected(std::string("cannot make a TLS context"));
    }
    // Handshakes offering only versions below TLS 1.2 fail.
    SSL_CTX_set_min_proto_version(state->tls.get(), TLS1_2_VERSION);
    // The PEM text is parsed back from memory buffers into the certificate and key objects the
    // context loads.
    std::unique_ptr<BIO, BioRelease> certificate_bio(BIO_new_mem_buf(
        pki->server_certificate_pem.data(), static_cast<int>(pki->server_certificate_pem.size())));
    std::unique_ptr<BIO, BioRelease> key_bio(
        BIO_new_mem_buf(pki->server_key_pem.data(), static_cast<int>(pki->server_key_pem.size())));
    std::unique_ptr<X509, X509Release> certificate(
        PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<EVP_PKEY, KeyRelease> key(
        PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!certificate || !key || SSL_CTX_use_certificate(state->tls.get(), certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(state->tls.get(), key.get()) != 1) {
        return base::Unexpected(std::string("cannot load the test certificate"));
    }

    state->listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (state->listener.get() < 0 ||
        ::bind(state->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state->listener.get(), 64) != 0 ||
        ::getsockname(state->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return base::Unexpected(std::string("cannot listen on 127.0.0.1"));
    }
    state->port = ntohs(address.sin_port);

    // The wake pipe lets stop() interrupt the acceptor's blocking poll.
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return base::Unexpected(std::string("cannot make a pipe"));
    }
    state->wake_read = Fd(pipe_fds[0]);
    state->wake_write = Fd(pipe_fds[1]);

    // The thread gets a raw pointer; the State keeps its address when its unique_ptr moves into
    // the HttpsStandin, and stop() joins the thread before the State is destroyed.
    State* raw = state.get();
    state->acceptor = std::thread([raw] { raw->accept_loop(); });
    return std::unique_ptr<HttpsStandin>(new HttpsStandin(std::move(state)));
}

HttpsStandin::HttpsStandin(std::unique_ptr<State> state) : m_state(std::move(state)) {}

// stop() runs first so no thread still uses the State; errors while removing the folder are
// ignored.
HttpsStandin::~HttpsStandin() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(m_state->folder, ignored);
}

// Only the first call does anything. Shutting down the open sockets under the lock makes each
// worker's blocking read or poll return, and the notify wakes workers in wait_for_stop or a delay.
void HttpsStandin::stop() {
    State& state = *m_state;
    {
        std::lock_guard lock(state.mutex);
        if (state.stopping) {
            return;
        }
        state.stopping = true;
        for (int socket : state.open_sockets) {
            ::shutdown(socket, SHUT_RDWR);
        }
    }
    state.changed.notify_all();
    const char wake = 1;
    (void)!::write(state.wake_write.get(), &wake, 1);
    // The acceptor is joined first, so no worker is added after the list is taken.
    if (state.acceptor.joinable()) {
        state.acceptor.join();
    }
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(state.mutex);
        workers.swap(state.workers);
    }
    for (auto& worker : workers) {
        worker.join();
    }
    // Closed last, once the acceptor no longer polls it.
    state.listener.reset();
}

std::uint16_t HttpsStandin::port() const {
    return m_state->port;
}

const std::string& HttpsStandin::ca_file() const {
    return m_state->ca_file;
}

const std::string& HttpsStandin::server_certificate_file() const {
    return m_state->server_certificate_file;
}

std::string HttpsStandin::url(std::string_view path_and_query) const {
    return "https://127.0.0.1:" + std::to_string(m_state->port) + std::string(path_and_query);
}

std::vector<std::pair<std::string, std::string>> HttpsStandin::connect_to() const {
    std::vector<std::pair<std::string, std::string>> overrides;
    for (const auto& host : m_state->host_names) {
        overrides.emplace_back(host + ":443", "127.0.0.1:" + std::to_string(m_state->port));
    }
    return overrides;
}

std::vector<std::pair<std::string, std::string>> HttpsStandin::client_environment() const {
    std::string connect_to;
    for (const auto& [from, to] : this->connect_to()) {
        connect_to += (connect_to.empty() ? "" : ",") + from + "=" + to;
    }
    std::string hosts;
    for (const auto& host : m_state->host_names) {
        hosts += (hosts.empty() ? "" : ",") + host;
    }
    return {{"QUORVANTA_TEST_HTTP_CA_FILE", m_state->ca_file},
            {"QUORVANTA_TEST_HTTP_CONNECT_TO", connect_to},
            {"QUORVANTA_TEST_WEB_PROXY", proxy_url()},
            {"QUORVANTA_TEST_WEB_TLS_CERTIFICATE", m_state->server_certificate_file},
            {"QUORVANTA_TEST_WEB_TLS_HOSTS", hosts}};
}

// Plain http on the same port: a connection whose first byte is not a TLS handshake record is
// handled as a CONNECT request by accept_proxy_tunnel.
std::string HttpsStandin::proxy_url() const {
    return "http://127.0.0.1:" + std::to_string(m_state->port);
}

std::vector<std::string> HttpsStandin::tunnels() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->tunnel_targets;
}

// Replaces any script for the pair with this one reply, which then answers every later request.
void HttpsStandin::script(std::string method, std::string path, StandinReply reply) {
    script_sequence(std::move(method), std::move(path), {std::move(reply)});
}

// Replacing a script restarts it from its first reply; an empty list makes the pair answer 404.
void HttpsStandin::script_sequence(std::string method, std::string path,
                                   std::vector<StandinReply> replies) {
    std::lock_guard lock(m_state->mutex);
    m_state->scripts[{std::move(method), std::move(path)}] = Script{std::move(replies), 0};
}

// Each idle wait reads the rule afresh, so it also applies to the next wait on connections already
// open.
void HttpsStandin::close_idle_connections(IdleClose how, std::chrono::milliseconds after) {
    std::lock_guard lock(m_state->mutex);
    m_state->idle_close = how;
    m_state->idle_after = after;
}

std::vector<std::uint64_t> HttpsStandin::idle_closed() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->idle_closed;
}

// The timeout passes through scaled() before waiting; true when the ordinal was recorded in time.
bool HttpsStandin::wait_for_idle_close(std::uint64_t connection,
                                       std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, test_support::scaled(timeout), [&] {
        return std::find(m_state->idle_closed.begin(), m_state->idle_closed.end(), connection) !=
               m_state->idle_closed.end();
    });
}

std::vector<RecordedRequest> HttpsStandin::requests() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->recorded;
}

// True once at least `count` requests have been recorded since start, not since this call.
bool HttpsStandin::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, test_support::scaled(timeout),
                                     [&] { return m_state->recorded.size() >= count; });
}

// Counts every accepted connection, including ones refused as proxies or failing the TLS
// handshake.
std::size_t HttpsStandin::connection_count() const {
    std::lock_guard lock(m_state->mutex);
    return static_cast<std::size_t>(m_state->connections);
}

// Listens on a loopback port but never accepts, then fills its queue with two connections of its
// own so a later client's connection stays pending. Each socket goes into m_sockets as soon as it
// exists, so the destructor closes it even after an early error return.
base::Result<std::unique_ptr<UnacceptingListener>, std::string> UnacceptingListener::start() {
    std::unique_ptr<UnacceptingListener> listener(new UnacceptingListener());
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0) {
        return base::Unexpected(std::string("cannot make a socket"));
    }
    listener->m_sockets.push_back(server);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server, 0) != 0 ||
        ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return base::Unexpected(std::string("cannot listen on 127.0.0.1"));
    }
    listener->m_port = ntohs(address.sin_port);
    // With a backlog of 0 the queue holds one connection; once it is full the kernel
    // drops further handshakes and the client waits.
    for (int i = 0; i < 2; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (filler < 0) {
            return base::Unexpected(std::string("cannot make a socket"));
        }
        listener->m_sockets.push_back(filler);
        (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Give the fillers' handshakes time to land in the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return listener;
}

UnacceptingListener::~UnacceptingListener() {
    for (int socket : m_sockets) {
        ::close(socket);
    }
}

}  // namespace quorvanta::test_support
