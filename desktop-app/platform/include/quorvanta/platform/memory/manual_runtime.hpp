#pragma once

// The in-memory runtime for tests: a manual clock that only the test moves, tasks
// and blocking closures run on the thread that drives the runtime, in the order they
// became ready. Waits of minutes cost nothing: advance() wakes each sleeper exactly
// when the clock reaches its deadline, in deadline order (ties in the order they
// began), and runs everything that becomes ready before it moves on.

#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <quorvanta/platform/runtime.hpp>

namespace quorvanta::platform::memory {

class ManualRuntime final : public Runtime {
  public:
    // The clock's first reading; far from the epoch so that tests can subtract.
    static constexpr MonotonicInstant k_start = MonotonicInstant{} + std::chrono::hours(24);

    explicit ManualRuntime(MonotonicInstant start = k_start);
    ~ManualRuntime() override;

    // Runs ready tasks and queued blocking closures until none is left, waiting for
    // outstanding external work (HTTP transfers) to hand its tasks back. Does not move
    // the clock. Returns how many steps ran. Call it from one test thread only, never
    // from inside a task.
    std::size_t run_until_idle();
    // Runs what is ready now without waiting for external work.
    std::size_t run_ready();

    // Moves the clock forward by `duration`, deadline by deadline (see above).
    void advance(Duration duration);
    // Moves the clock to the earliest deadline and runs to idle; false when nobody
    // sleeps.
    bool advance_to_next_deadline();
    // Advances deadline by deadline until `done()` holds or the clock has moved by
    // `limit`; returns done().
    bool run_until(const std::function<bool()>& done, Duration limit);

    std::optional<MonotonicInstant> next_deadline() const;
    std::size_t sleeper_count() const;
    // Blocking closures that have run so far.
    std::size_t blocking_jobs_run() const;
    // While set, a blocking closure runs at once on the thread that hands it over, like a
    // pool thread that takes it before its caller goes on.
    void set_blocking_at_once(bool at_once);

  protected:
    void schedule_impl(std::coroutine_handle<> handle) override;
    void schedule_after_impl(Duration duration, std::coroutine_handle<> handle) override;
    void run_blocking_impl(std::function<void()> job) override;
    MonotonicInstant now_impl() const override;
    void external_work_started_impl() override;
    void external_work_finished_impl() override;

  private:
    std::size_t run_steps(bool wait_for_external_work);

    struct Step {
        std::coroutine_handle<> resume;  // either a task to resume
        std::function<void()> job;       // or a blocking closure
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    MonotonicInstant m_now;
    std::deque<Step> m_ready;
    std::multimap<MonotonicInstant, std::coroutine_handle<>> m_sleepers;
    std::size_t m_external_work = 0;
    std::size_t m_blocking_jobs_run = 0;
    bool m_blocking_at_once = false;
};

}  // namespace quorvanta::platform::memory
