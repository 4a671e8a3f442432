#pragma once

// The one-at-a-time rule of update checks and installs, and what each step of the
// update dialogs shows. The caller owns the dialogs and tasks; these functions only
// decide, and they are the only writers of the gate.
//
//     start-up:     begin_startup_check → (task) fetch → finish_check(Silent, …)
//     About dialog: begin_interactive_check → (task) fetch → finish_check(Interactive, …)
//     offer dialog: accept_offer → (task) download and install → finish_install

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include <quorvanta/base/result.hpp>
#include <quorvanta/core/updates/manifest.hpp>
#include <quorvanta/core/updates/update_error.hpp>

namespace quorvanta::core::updates {

// Set while an update check or an update install runs; process-wide. Entering is an
// atomic exchange, so of two racing callers exactly one gets in.
class UpdateGate {
  public:
    UpdateGate() = default;
    UpdateGate(const UpdateGate&) = delete;
    UpdateGate& operator=(const UpdateGate&) = delete;

    // True when the gate was clear and is now set by this caller.
    [[nodiscard]] bool try_enter() noexcept { return !m_running.exchange(true); }
    void leave() noexcept { m_running.store(false); }
    [[nodiscard]] bool running() const noexcept { return m_running.load(); }

  private:
    std::atomic<bool> m_running{false};
};

// Start-up check: true when a check task is to be started (updates set up and the gate
// was clear). Reports nothing either way.
bool begin_startup_check(bool configured, UpdateGate& gate);

enum class InteractiveStart {
    Started,         // start the check task
    NotSetUp,        // show "Updates are not set up in this build."; the gate is untouched
    AlreadyRunning,  // show "Quorvanta is already checking for updates."
};

InteractiveStart begin_interactive_check(bool configured, UpdateGate& gate);

// The message the caller shows for an interactive start that did not start.
std::optional<std::string_view> interactive_start_message(InteractiveStart start);

enum class CheckKind { Silent, Interactive };

// What follows a finished check, after the gate has been cleared.
struct CheckReport {
    std::optional<std::string> error_line;  // for standard error
    std::optional<std::string> message;     // for a message dialog
    std::optional<UpdateRecord> offer;      // for the offer dialog
};

// Clears the gate first, then: a failure gives the "update check failed: …" line (and,
// interactive only, "Quorvanta could not check for updates. Try again later."); nothing
// newer gives "You have the latest version." when interactive, no trace otherwise; an
// update gives the offer.
CheckReport finish_check(CheckKind kind,
                         base::Result<std::optional<UpdateRecord>, UpdateError> outcome,
                         UpdateGate& gate);

// The offer dialog's answer: true when the install task is to be started (accepted
// and the gate was clear). A declined offer, or one accepted while another check or
// install runs, is dropped without a message.
bool accept_offer(bool accepted, UpdateGate& gate);

// What follows a finished install step, after the gate has been cleared.
struct InstallReport {
    bool restart = false;
    std::optional<std::string> error_line;  // "update install failed: …"
    std::optional<std::string> message;     // "The update could not be installed. Try again later."
};

InstallReport finish_install(const base::Result<void, UpdateError>& outcome, UpdateGate& gate);

}  // namespace quorvanta::core::updates
