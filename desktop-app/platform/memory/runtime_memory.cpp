/*
 * A hand-driven runtime for tests. Coroutines and blocking jobs queue in m_ready and run only when
 * the test calls run_ready or run_until_idle. Timed sleepers wait in m_sleepers, ordered by
 * deadline, until advance moves the fake clock up to them. advance, advance_to_next_deadline and
 * run_until drain ready work before and after each clock step, so work a sleeper schedules runs at
 * that sleeper's instant. External work counted through the started and finished hooks makes
 * run_until_idle wait, and the destructor waits for that count to reach zero.
 */
#include <algorithm>
#include <utility>

#include <quorvanta/platform/memory/manual_runtime.hpp>

namespace quorvanta::platform::memory {

ManualRuntime::ManualRuntime(MonotonicInstant start) : m_now(start) {}

ManualRuntime::~ManualRuntime() {
    // Destroyed frames withdraw from the transfers they wait on; a transfer that was
    // already handing its task back finishes doing so before the runtime goes.
    destroy_unfinished_tasks();
    // Once the unfinished tasks are gone, the remaining ready and sleeping handles are simply
    // dropped, without being resumed.
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_external_work == 0; });
    m_ready.clear();
    m_sleepers.clear();
}

std::size_t ManualRuntime::run_until_idle() {
    return run_steps(true);
}

std::size_t ManualRuntime::run_ready() {
    return run_steps(false);
}

// While steps run, this runtime is set as the thread's current one, and the previous one is
// restored on return. With wait_for_external_work set, the loop blocks while the queue is empty
// but external work is pending. run_ready passes false and stops as soon as the queue is empty.
// Work queued by a step runs in the same call. Returns the number of steps run.
std::size_t ManualRuntime::run_steps(bool wait_for_external_work) {
    Runtime* previous = thread_runtime();
    set_thread_runtime(this);
    std::size_t steps = 0;
    for (;;) {
        Step step;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] {
                return !m_ready.empty() || m_external_work == 0 || !wait_for_external_work;
            });
            if (m_ready.empty()) {
                break;
            }
            step = std::move(m_ready.front());
            m_ready.pop_front();
            // A step holds either a job or a coroutine handle. Deferred jobs are counted as they
            // are taken, matching the count for jobs run at once.
            if (step.job) {
                ++m_blocking_jobs_run;
            }
        }
        ++steps;
        if (step.job) {
            step.job();
        } else {
            step.resume.resume();
        }
    }
    set_thread_runtime(previous);
    return steps;
}

// Example: at now 10 with sleepers due at 12 and 20, advance(5) sets now to 12, resumes the first
// sleeper and drains. It then sets now to 15 and stops, and the sleeper due at 20 stays asleep.
// Sleepers are woken one at a time in deadline order, with a drain after each. A sleeper scheduled
// during a drain with a deadline within the target is also woken in this call.
void ManualRuntime::advance(Duration duration) {
    run_until_idle();
    MonotonicInstant target;
    {
        std::lock_guard lock(m_mutex);
        // The clock never runs backwards.
        target = m_now + std::max(duration, Duration::zero());
    }
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            // A sleeper due exactly at the target is woken; only later ones remain.
            if (m_sleepers.empty() || m_sleepers.begin()->first > target) {
                m_now = target;
                break;
            }
            auto first = m_sleepers.begin();
            m_now = first->first;
            m_ready.push_back(Step{first->second, {}});
            m_sleepers.erase(first);
        }
        run_until_idle();
    }
    run_until_idle();
}

bool ManualRuntime::advance_to_next_deadline() {
    run_until_idle();
    std::optional<MonotonicInstant> deadline = next_deadline();
    if (!deadline) {
        return false;
    }
    advance(*deadline - monotonic_now());
    return true;
}

// Jumps from deadline to deadline until done holds, going at most limit past the current time, and
// checks done after each jump. Example: with limit 100 from now 0 and deadlines at 30 and 200, it
// advances to 30. If done is still false, it advances to 100 and returns done().
bool ManualRuntime::run_until(const std::function<bool()>& done, Duration limit) {
    run_until_idle();
    const MonotonicInstant end = monotonic_now() + limit;
    while (!done()) {
        std::optional<MonotonicInstant> deadline = next_deadline();
        if (!deadline || *deadline > end) {
            advance(end - monotonic_now());
            return done();
        }
        advance(*deadline - monotonic_now());
    }
    return true;
}

std::optional<MonotonicInstant> ManualRuntime::next_deadline() const {
    std::lock_guard lock(m_mutex);
    if (m_sleepers.empty()) {
        return std::nullopt;
    }
    return m_sleepers.begin()->first;
}

std::size_t ManualRuntime::sleeper_count() const {
    std::lock_guard lock(m_mutex);
    return m_sleepers.size();
}

std::size_t ManualRuntime::blocking_jobs_run() const {
    std::lock_guard lock(m_mutex);
    return m_blocking_jobs_run;
}

void ManualRuntime::schedule_impl(std::coroutine_handle<> handle) {
    {
        std::lock_guard lock(m_mutex);
        m_ready.push_back(Step{handle, {}});
    }
    m_changed.notify_all();
}

// There is no notify here. run_until_idle never waits for sleepers, which wake only when advance
// reaches their deadline.
void ManualRuntime::schedule_after_impl(Duration duration, std::coroutine_handle<> handle) {
    std::lock_guard lock(m_mutex);
    m_sleepers.emplace(m_now + duration, handle);
}

void ManualRuntime::set_blocking_at_once(bool at_once) {
    std::lock_guard lock(m_mutex);
    m_blocking_at_once = at_once;
}

// In at-once mode the job runs on the caller's thread, outside the lock, so it may schedule more
// work. Otherwise it waits in the ready queue like a coroutine step.
void ManualRuntime::run_blocking_impl(std::function<void()> job) {
    {
        std::unique_lock lock(m_mutex);
        if (m_blocking_at_once) {
            ++m_blocking_jobs_run;
            lock.unlock();
            job();
            return;
        }
        m_ready.push_back(Step{{}, std::move(job)});
    }
    m_changed.notify_all();
}

MonotonicInstant ManualRuntime::now_impl() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

// Each start must be matched by a finished call, or run_until_idle and the destructor wait
// forever.
void ManualRuntime::external_work_started_impl() {
    std::lock_guard lock(m_mutex);
    ++m_external_work;
}

void ManualRuntime::external_work_finished_impl() {
    // Notified under the lock: once the count is zero the destructor may go ahead.
    std::lock_guard lock(m_mutex);
    --m_external_work;
    m_changed.notify_all();
}

}  // namespace quorvanta::platform::memory
