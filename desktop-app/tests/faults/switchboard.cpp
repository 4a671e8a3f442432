/*
 * Runs one relay thread that polls a wake pipe, a loopback listener and both ends of every relayed
 * connection, copying bytes between each client and its own connection to the target port. Line
 * changes are handed to that thread: set_line stores the request under the mutex, writes to the
 * pipe and waits on the condition variable until the thread has applied it and stored the outcome.
 * Once the thread runs, it is the only code that touches Worker's descriptors, so closing and
 * reopening the listener never races the poll loop. The destructor sets the stop flag the same way
 * and joins the thread, which closes everything.
 */
#include "switchboard.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <utility>
#include <vector>

namespace quorvanta::faults {

namespace {

// With port 0, bind picks a free port; start reads the chosen port back with getsockname.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a write to a closed peer
// into a failed return rather than SIGPIPE; a zero or failed send returns false.
bool send_all(int socket, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

struct Switchboard::Worker {
    int listener = -1;
    std::vector<int> fillers;                // connections that keep an accept queue full
    std::vector<std::pair<int, int>> pairs;  // (client side, target side)
};

base::Result<std::unique_ptr<Switchboard>, std::string> Switchboard::start(
    std::uint16_t target_port) {
    // Built with new because the constructor is private.
    std::unique_ptr<Switchboard> board(new Switchboard());
    board->m_target = target_port;
    board->m_worker = std::make_unique<Worker>();
    if (::pipe2(board->m_wake, O_CLOEXEC) != 0) {
        return base::Unexpected(std::string("cannot make a pipe"));
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) {
            ::close(listener);
        }
        return base::Unexpected(std::string("cannot listen on 127.0.0.1"));
    }
    board->m_worker->listener = listener;
    // Kept so that later lines bind this same port again; clients keep pointing at it.
    board->m_port = ntohs(address.sin_port);
    // The thread holds a raw pointer; the destructor joins it before the object goes.
    board->m_thread = std::thread([raw = board.get()] { raw->run(); });
    return board;
}

Switchboard::~Switchboard() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    (void)::write(m_wake[1], "x", 1);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

bool Switchboard::set_line(Line line) {
    std::unique_lock lock(m_mutex);
    m_requested = line;
    // Reset before the wake so the wait below cannot return on an earlier request's outcome.
    m_applied.reset();
    (void)::write(m_wake[1], "x", 1);
    m_changed.wait(lock, [this] { return m_applied.has_value(); });
    return *m_applied;
}

// Closes the listener too, so the port has no listener until apply opens a new one.
void Switchboard::close_all() {
    Worker& worker = *m_worker;
    for (auto [client, target] : worker.pairs) {
        ::close(client);
        ::close(target);
    }
    worker.pairs.clear();
    for (int filler : worker.fillers) {
        ::close(filler);
    }
    worker.fillers.clear();
    if (worker.listener >= 0) {
        ::close(worker.listener);
        worker.listener = -1;
    }
}

bool Switchboard::listen_on_port(int backlog) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        return false;
    }
    const int on = 1;
    (void)::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback(m_port);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, backlog) != 0) {
        ::close(listener);
        return false;
    }
    m_worker->listener = listener;
    return true;
}

bool Switchboard::apply(Line line) {
    close_all();
    switch (line) {
        case Line::Through:
            return listen_on_port(64);
        case Line::Refused:
            // close_all has already closed the listener, so connections to the port are refused.
            return true;
        case Line::Unaccepting:
            break;
    }
    // A backlog of 0 holds one connection; with it full the kernel drops further
    // handshakes and the client waits for its connect timeout.
    if (!listen_on_port(0)) {
        return false;
    }
    const sockaddr_in address = loopback(m_port);
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, so a connect left hanging by the full queue does not block the relay
        // thread.
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (filler < 0) {
            return false;
        }
        m_worker->fillers.push_back(filler);
        (void)::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    // Gives the fillers' handshakes time to reach the queue before set_line returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}

void Switchboard::run() {
    Worker& worker = *m_worker;
    std::array<char, 16384> buffer{};
    for (;;) {
        std::vector<pollfd> polled;
        polled.push_back({m_wake[0], POLLIN, 0});
        // While fillers exist the listener is not polled, so nothing is accepted and its queue
        // stays full.
        const bool accepting = worker.listener >= 0 && worker.fillers.empty();
        if (accepting) {
            polled.push_back({worker.listener, POLLIN, 0});
        }
        // Pair i's client is at polled[first_pair + 2*i] and its target at the next slot.
        const std::size_t first_pair = polled.size();
        for (auto [client, target] : worker.pairs) {
            polled.push_back({client, POLLIN, 0});
            polled.push_back({target, POLLIN, 0});
        }
        // A failed poll, such as one cut short by a signal, just starts another round.
        if (::poll(polled.data(), polled.size(), 200) < 0) {
            continue;
        }

        // A wake is handled alone; the rest of this round is skipped.
        if (polled[0].revents != 0) {
            char drained[16];
            (void)::read(m_wake[0], drained, sizeof drained);
            std::lock_guard lock(m_mutex);
            if (m_stop) {
                close_all();
                return;
            }
            if (m_requested) {
                m_applied = apply(*m_requested);
                m_requested.reset();
                m_changed.notify_all();
            }
            continue;  // the descriptors above may be closed now
        }

        std::vector<std::size_t> ended;
        for (std::size_t i = 0; i < worker.pairs.size(); ++i) {
            const auto [client, target] = worker.pairs[i];
            for (int side = 0; side < 2; ++side) {
                // POLLHUP or POLLERR also show here; recv then returns 0 or -1 and the pair ends.
                if (polled[first_pair + 2 * i + side].revents == 0) {
                    continue;
                }
                const int from = side == 0 ? client : target;
                const int to = side == 0 ? target : client;
                // A zero return means the peer closed. Ending the pair closes both sides, so the
                // close reaches the other peer.
                const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
                if (got <= 0 || !send_all(to, buffer.data(), static_cast<std::size_t>(got))) {
                    ended.push_back(i);
                    // Stops at the first failing side, so each index enters `ended` at most once.
                    break;
                }
            }
        }
        // Erased from the back so the indices still to erase stay valid.
        for (auto at = ended.rbegin(); at != ended.rend(); ++at) {
            ::close(worker.pairs[*at].first);
            ::close(worker.pairs[*at].second);
            worker.pairs.erase(worker.pairs.begin() + static_cast<std::ptrdiff_t>(*at));
        }

        if (accepting && polled[1].revents != 0) {
            const int client = ::accept4(worker.listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in address = loopback(m_target);
            // A blocking connect to the target. If it fails, the client's connection is closed at
            // once, so the client sees a dropped connection rather than a hang.
            if (target < 0 || ::connect(target, reinterpret_cast<const sockaddr*>(&address),
                                        sizeof address) != 0) {
                ::close(client);
                if (target >= 0) {
                    ::close(target);
                }
                continue;
            }
            worker.pairs.emplace_back(client, target);
        }
    }
}

}  // namespace quorvanta::faults
