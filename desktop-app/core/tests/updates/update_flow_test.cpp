/*
 * Tests the update flow built around UpdateGate, one slot that a start-up check, an interactive
 * check or an accepted offer has to take before running. The begin_* functions and accept_offer
 * try to take the gate; finish_check and finish_install clear it and turn the outcome into a
 * report with a log line, a user message, an offer or a restart request. With the first argument
 * false, meaning a build without updates, the gate is never taken. The last test races eight
 * threads over fifty fresh gates and requires exactly one winner per gate.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include <quorvanta/core/updates/update_flow.hpp>

namespace quorvanta::core::updates {
namespace {

using Outcome = base::Result<std::optional<UpdateRecord>, UpdateError>;

// A record offering the given version over a fixed current version of 0.2.0; only version is
// checked later.
UpdateRecord record(std::string version) {
    UpdateRecord r;
    r.version = std::move(version);
    r.current_version = "0.2.0";
    return r;
}

// A failed check outcome from a download status error with status 500, whose text shows up in the
// expected error lines.
Outcome failed() {
    return base::Unexpected(download_status_error(500));
}

TEST(UpdateFlow, SecondRequestWhileOneRuns) {
    // Whatever holds the gate (start-up check, interactive check, install), a new
    // "Check for updates" is told so and an accepted offer is dropped.
    enum class Holder { StartupCheck, InteractiveCheck, Install };
    // Each holder takes the gate through its own entry point, then all three entry points are
    // tried again and each must be refused.
    for (Holder holder : {Holder::StartupCheck, Holder::InteractiveCheck, Holder::Install}) {
        // Cast to int because the enum has no printer; the trace shows 0, 1 or 2.
        SCOPED_TRACE(static_cast<int>(holder));
        UpdateGate gate;
        switch (holder) {
            case Holder::StartupCheck:
                ASSERT_TRUE(begin_startup_check(true, gate));
                break;
            case Holder::InteractiveCheck:
                ASSERT_EQ(begin_interactive_check(true, gate), InteractiveStart::Started);
                break;
            case Holder::Install:
                ASSERT_TRUE(accept_offer(true, gate));
                break;
        }
        const InteractiveStart second = begin_interactive_check(true, gate);
        EXPECT_EQ(second, InteractiveStart::AlreadyRunning);
        EXPECT_EQ(interactive_start_message(second), "Quorvanta is already checking for updates.");
        EXPECT_FALSE(begin_startup_check(true, gate));
        EXPECT_FALSE(accept_offer(true, gate));
        // The refused callers leave the gate to its holder.
        EXPECT_TRUE(gate.running());
    }
}

// Pressed twice to show that a refused press leaves no state behind in the gate.
TEST(UpdateFlow, NotSetUpNeverTouchesTheGate) {
    UpdateGate gate;
    for (int press = 0; press < 2; ++press) {
        const InteractiveStart start = begin_interactive_check(false, gate);
        EXPECT_EQ(start, InteractiveStart::NotSetUp);
        EXPECT_EQ(interactive_start_message(start), "Updates are not set up in this build.");
        EXPECT_FALSE(gate.running());
    }
    EXPECT_FALSE(begin_startup_check(false, gate));
    EXPECT_FALSE(gate.running());
    // Even while something runs, "not set up" is what an unconfigured build says.
    ASSERT_TRUE(gate.try_enter());
    EXPECT_EQ(begin_interactive_check(false, gate), InteractiveStart::NotSetUp);
}

// Silent checks log failures but show no message; interactive ones also show a message on failure
// or when nothing is newer; both kinds pass a newer record on as an offer.
TEST(UpdateFlow, CheckReportsByKindAndOutcome) {
    struct Case {
        const char* name;
        CheckKind kind;
        // Either an UpdateError or an optional record, where an empty optional means nothing newer
        // was found.
        Outcome outcome;
        std::optional<std::string> error_line;
        std::optional<std::string> message;
        bool offer;
    };
    const Case cases[] = {
        {"silent failure", CheckKind::Silent, failed(),
         "update check failed: Download request failed with status: 500", std::nullopt, false},
        {"silent, nothing newer", CheckKind::Silent, std::optional<UpdateRecord>(), std::nullopt,
         std::nullopt, false},
        {"silent, update", CheckKind::Silent, std::optional(record("0.3.0")), std::nullopt,
         std::nullopt, true},
        {"interactive failure", CheckKind::Interactive, failed(),
         "update check failed: Download request failed with status: 500",
         "Quorvanta could not check for updates. Try again later.", false},
        {"interactive, nothing newer", CheckKind::Interactive, std::optional<UpdateRecord>(),
         std::nullopt, "You have the latest version.", false},
        {"interactive, update", CheckKind::Interactive, std::optional(record("0.3.0")),
         std::nullopt, std::nullopt, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        UpdateGate gate;
        // The gate is taken first, as a begin_* call would have done, so the test can see
        // finish_check clear it.
        ASSERT_TRUE(gate.try_enter());
        CheckReport report = finish_check(row.kind, row.outcome, gate);
        // Cleared before anything is reported, so an offer opens with the gate clear.
        EXPECT_FALSE(gate.running());
        EXPECT_EQ(report.error_line, row.error_line);
        EXPECT_EQ(report.message, row.message);
        ASSERT_EQ(report.offer.has_value(), row.offer);
        if (row.offer) {
            EXPECT_EQ(report.offer->version, "0.3.0");
        }
    }
}

// accept_offer with false stands for the user declining, which never takes the gate.
TEST(UpdateFlow, OfferAnswers) {
    UpdateGate gate;
    // "Later" (or closing the dialog) leaves the gate clear and the next check starts.
    EXPECT_FALSE(accept_offer(false, gate));
    EXPECT_FALSE(gate.running());
    EXPECT_EQ(begin_interactive_check(true, gate), InteractiveStart::Started);

    // Accepting while that check runs drops the offer silently.
    EXPECT_FALSE(accept_offer(true, gate));
    // This successful check clears the gate, which is why the acceptance below can succeed.
    CheckReport report = finish_check(CheckKind::Interactive, std::optional(record("0.3.0")), gate);
    ASSERT_TRUE(report.offer);

    // Two offers open with the gate clear: the first accepted installs, the second does not.
    EXPECT_TRUE(accept_offer(true, gate));
    EXPECT_FALSE(accept_offer(true, gate));
}

// finish_install clears the gate whether it fails or succeeds; a failure gives a log line and a
// message but no restart, and success asks only for a restart.
TEST(UpdateFlow, InstallOutcome) {
    UpdateGate gate;
    ASSERT_TRUE(accept_offer(true, gate));
    InstallReport failed_install =
        finish_install(base::Unexpected(binary_not_in_archive_error()), gate);
    EXPECT_FALSE(gate.running());
    EXPECT_FALSE(failed_install.restart);
    EXPECT_EQ(failed_install.error_line,
              "update install failed: binary for the current target not found in the archive");
    EXPECT_EQ(failed_install.message, "The update could not be installed. Try again later.");
    // After a failed install, "Check for updates" works again at once.
    EXPECT_EQ(begin_interactive_check(true, gate), InteractiveStart::Started);
    (void)finish_check(CheckKind::Interactive, std::optional<UpdateRecord>(), gate);

    ASSERT_TRUE(accept_offer(true, gate));
    // {} is taken as the successful result, as the restart expectation below shows.
    InstallReport done = finish_install({}, gate);
    EXPECT_TRUE(done.restart);
    EXPECT_FALSE(done.error_line);
    EXPECT_FALSE(done.message);
    EXPECT_FALSE(gate.running());
}

// Even threads start interactive checks and odd ones accept offers, so both entry points race for
// the same gate in each round.
TEST(UpdateFlow, RacingCallersExactlyOneEnters) {
    constexpr int k_threads = 8;
    constexpr int k_rounds = 50;
    // Both vectors are sized once and never resized, so threads can index them concurrently; sized
    // construction builds the atomics in place, which they need because they cannot be copied or
    // moved.
    std::vector<UpdateGate> gates(k_rounds);
    std::vector<std::atomic<int>> entered(k_rounds);
    // All eight threads wait here at the start of each round and are released together, which
    // makes their calls on gates[round] overlap.
    std::barrier start(k_threads);
    std::vector<std::thread> threads;
    for (int i = 0; i < k_threads; ++i) {
        // i is copied so each thread keeps its own parity; everything else is shared by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            for (int round = 0; round < k_rounds; ++round) {
                start.arrive_and_wait();
                const bool in = i % 2 == 0 ? begin_interactive_check(true, gates[round]) ==
                                                 InteractiveStart::Started
                                           : accept_offer(true, gates[round]);
                if (in) {
                    entered[round].fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int round = 0; round < k_rounds; ++round) {
        // Nothing clears a gate in this test, so a count above one in any round means two callers
        // entered at once.
        ASSERT_EQ(entered[round].load(), 1) << "round " << round;
    }
}

}  // namespace
}  // namespace quorvanta::core::updates
