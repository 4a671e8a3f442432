#pragma once

// A loopback TCP relay between a client and the stand-in service whose line a test can
// cut. A client whose connections are fixed when it is built (the program's one shared
// HTTP client) points at the relay's port once; the test then puts the line through to
// the stand-in, refuses connections on that port, or lets them hang unaccepted.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <quorvanta/base/result.hpp>

namespace quorvanta::faults {

enum class Line {
    Through,      // every connection is relayed to the target
    Refused,      // nothing listens on the port: a connection attempt is refused at once
    Unaccepting,  // the port's accept queue is full: a connection attempt hangs
};

class Switchboard {
  public:
    static base::Result<std::unique_ptr<Switchboard>, std::string> start(std::uint16_t target_port);

    Switchboard(const Switchboard&) = delete;
    Switchboard& operator=(const Switchboard&) = delete;
    ~Switchboard();

    std::uint16_t port() const { return m_port; }

    // Ends every relayed connection, then sets the line; returns once it is in place.
    // False when the port could not be taken again (another program took it meanwhile).
    bool set_line(Line line);

  private:
    Switchboard() = default;
    void run();
    bool apply(Line line);
    void close_all();
    bool listen_on_port(int backlog);

    std::uint16_t m_port = 0;
    std::uint16_t m_target = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Line> m_requested;
    std::optional<bool> m_applied;
    bool m_stop = false;

    struct Worker;
    std::unique_ptr<Worker> m_worker;  // the relay thread's own state
};

}  // namespace quorvanta::faults
