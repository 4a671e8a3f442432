/*
 * Runs an update check and install around a shared UpdateGate. The begin functions and
 * accept_offer enter the gate only when the updater is configured or the offer was accepted. The
 * finish functions always leave the gate first, then turn the outcome into a report. A finish call
 * therefore belongs only after a begin or accept that entered the gate, or it would release a gate
 * held by another check or install. Startup checks stay silent on failure and when already up to
 * date; interactive ones also carry a message for the user.
 */
#include <utility>

#include <quorvanta/core/updates/update_flow.hpp>
#include <quorvanta/core/updates/update_texts.hpp>

namespace quorvanta::core::updates {

// Short-circuits, so an unconfigured updater returns false without touching the gate; false means
// there is nothing to finish.
bool begin_startup_check(bool configured, UpdateGate& gate) {
    return configured && gate.try_enter();
}

InteractiveStart begin_interactive_check(bool configured, UpdateGate& gate) {
    if (!configured) {
        return InteractiveStart::NotSetUp;
    }
    // A set gate belongs to the check or install that set it: leave it set.
    return gate.try_enter() ? InteractiveStart::Started : InteractiveStart::AlreadyRunning;
}

// Maps each start result to what the user is told; Started needs no message because the check
// itself will report.
std::optional<std::string_view> interactive_start_message(InteractiveStart start) {
    switch (start) {
        case InteractiveStart::Started:
            return std::nullopt;
        case InteractiveStart::NotSetUp:
            return k_not_set_up_text;
        case InteractiveStart::AlreadyRunning:
            return k_already_checking_text;
    }
    // Reached only for a value outside the three enumerators, which gets no message.
    return std::nullopt;
}

CheckReport finish_check(CheckKind kind,
                         base::Result<std::optional<UpdateRecord>, UpdateError> outcome,
                         UpdateGate& gate) {
    // Leaving before any branch means every return path below releases the gate, including the
    // failure path.
    gate.leave();
    CheckReport report;
    // A failed check always yields the one-line error for the log, but only an interactive check
    // adds the user message.
    if (!outcome) {
        report.error_line = check_failed_line(outcome.error().message);
        if (kind == CheckKind::Interactive) {
            report.message = std::string(k_check_failed_text);
        }
        return report;
    }
    // A success with no record means no newer version; the startup check returns an empty report.
    if (!outcome->has_value()) {
        if (kind == CheckKind::Interactive) {
            report.message = std::string(k_latest_version_text);
        }
        return report;
    }
    // The offer is moved out of the outcome, which the function owns by value.
    report.offer = std::move(**outcome);
    return report;
}

// finish_check already left the gate, so an accepted offer must enter it again before installing;
// a declined offer returns false and leaves the gate alone.
bool accept_offer(bool accepted, UpdateGate& gate) {
    return accepted && gate.try_enter();
}

// A successful install only asks for a restart; a failed one gives both the error line and the
// user message, whatever started it.
InstallReport finish_install(const base::Result<void, UpdateError>& outcome, UpdateGate& gate) {
    gate.leave();
    InstallReport report;
    if (outcome) {
        report.restart = true;
        return report;
    }
    report.error_line = install_failed_line(outcome.error().message);
    report.message = std::string(k_install_failed_text);
    return report;
}

}  // namespace quorvanta::core::updates
