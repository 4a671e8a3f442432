#pragma once

// The two shared state records of the program, registered with the shell as managed
// state at start-up. Every field sits behind its own mutex, held only to read, copy or
// replace the value (`registration_lock` excepted: it is held for a whole registration
// pass, and the `home_url` lock while a navigation to it is handed to the shell).

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <quorvanta/app/screen.hpp>
#include <quorvanta/base/url.hpp>
#include <quorvanta/core/auth.hpp>
#include <quorvanta/core/hotkeys.hpp>
#include <quorvanta/core/settings.hpp>
#include <quorvanta/core/web_view.hpp>
#include <quorvanta/platform/runtime.hpp>

namespace quorvanta::app {

// A value behind its own mutex.
template <typename T>
class Guarded {
  public:
    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}

    [[nodiscard]] T get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(T value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }
    // Replaces the value and returns the old one.
    T exchange(T value) {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_value, std::move(value));
    }
    // Runs `f` on the value with the lock held; keep `f` short.
    template <typename F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(m_value);
    }
    template <typename F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(m_value);
    }

  private:
    mutable std::mutex m_mutex;
    T m_value{};
};

struct AppState {
    // The built-in start page of the main web view; set once by create_main_window.
    Guarded<std::optional<base::Url>> home_url;
    // Slug of the community page the main web view last entered.
    Guarded<std::optional<std::string>> community;
    // The browser sign-in waiting for its callback.
    Guarded<std::optional<core::SignInChallenge>> pending_sign_in;
    // The main window's current local screen; written only by set_screen.
    Guarded<std::optional<Screen>> screen;
    // Start times of the recent automatic session reopens.
    Guarded<std::deque<platform::MonotonicInstant>> launch_times;
    // A launch task is running.
    std::atomic<bool> launching{false};
    // The launch task sent the main web view to the session page and nobody took that yet.
    std::atomic<bool> session_opened{false};
    // When the main window's page process last ended, and what the window did then.
    Guarded<core::PageProcessEndings> page_process_endings;
};

struct HotkeyState {
    // The settings in force.
    Guarded<core::Settings> settings;
    // What each registered hotkey id does.
    Guarded<std::map<std::uint32_t, core::HotkeyAction>> actions;
    // First press of a double-press panic.
    Guarded<std::optional<platform::MonotonicInstant>> last_panic_press;
    // Held for a whole unregister-and-register pass.
    std::mutex registration_lock;
    // A box of the settings page waits for a combination: no hotkey is grabbed or acts.
    std::atomic<bool> capturing{false};
};

}  // namespace quorvanta::app
