#pragma once

// In-memory global shortcuts for tests: registrations recorded, conflicts scripted,
// presses injected by the test on its own (event-loop) thread.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <quorvanta/platform/global_shortcuts.hpp>

namespace quorvanta::platform::memory {

class MemoryGlobalShortcuts final : public GlobalShortcuts {
  public:
    // Registering this shortcut fails with InUse until release_by_other_program.
    void hold_by_other_program(const Shortcut& shortcut);
    void release_by_other_program(const Shortcut& shortcut);
    // Every later register and unregister fails with this error until cleared.
    void fail_with(std::optional<ShortcutError> error);
    // Runs `hook` on the registering thread at the start of every later registration,
    // so that a test can act in the middle of a registration pass.
    void on_register(std::function<void(const Shortcut&)> hook);

    // Currently registered shortcuts, in registration order.
    std::vector<Shortcut> registered() const;
    std::size_t unregister_all_count() const;

    // Delivers a press or release to the handler on the calling thread when the shortcut
    // is registered; false (nothing delivered) otherwise.
    bool press(const Shortcut& shortcut);
    bool release(const Shortcut& shortcut);

  protected:
    base::Result<void, ShortcutError> register_shortcut_impl(const Shortcut& shortcut) override;
    base::Result<void, ShortcutError> unregister_all_shortcuts_impl() override;

  private:
    bool deliver(const Shortcut& shortcut, ShortcutState state);

    mutable std::mutex m_mutex;
    std::vector<Shortcut> m_registered;
    std::set<std::uint32_t> m_held_elsewhere;
    std::optional<ShortcutError> m_failure;
    std::function<void(const Shortcut&)> m_on_register;
    std::size_t m_unregister_all_count = 0;
};

}  // namespace quorvanta::platform::memory
