#pragma once

// Key events made by the X server's XTest extension on a connection of its own: to every
// client, GDK's passive grabs included, they look like presses on a real keyboard.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvanta::app::bench {

class SyntheticKeyboard {
  public:
    // The display of $DISPLAY; an error text when it cannot be opened or lacks XTest.
    static std::unique_ptr<SyntheticKeyboard> open(std::string& error);

    SyntheticKeyboard(const SyntheticKeyboard&) = delete;
    SyntheticKeyboard& operator=(const SyntheticKeyboard&) = delete;
    ~SyntheticKeyboard();

    // A key by its X keysym name ("Control_L", "F9"); false when the keyboard map has none.
    bool has_key(std::string_view keysym_name) const;
    // Sends the event and flushes it to the server, without waiting for an answer.
    void press(std::string_view keysym_name);
    void release(std::string_view keysym_name);
    // Waits until the server has handled every event sent so far.
    void sync();

  private:
    struct Connection;
    explicit SyntheticKeyboard(std::unique_ptr<Connection> connection);
    unsigned int keycode(std::string_view keysym_name) const;
    void send(std::string_view keysym_name, bool down);

    std::unique_ptr<Connection> m_connection;
};

}  // namespace quorvanta::app::bench
