/*
 * Holds the shared parts of the coroutine runtime: join state that a waiting coroutine or thread
 * blocks on, root tasks that unregister and destroy themselves when they end, sleeps through the
 * runtime's timer, and start and finish calls that bracket outside work. Code finds its runtime in
 * this order: the one set for the current thread, else one installed with install_shared_runtime,
 * else an Asio runtime built on first use.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <quorvanta/platform/runtime.hpp>

namespace quorvanta::platform {

namespace {

thread_local Runtime* t_thread_runtime = nullptr;

std::mutex g_shared_mutex;
Runtime* g_installed = nullptr;

}  // namespace

std::string_view join_error_text(JoinError error) {
    switch (error) {
        case JoinError::Panicked:
            return "the task failed";
        case JoinError::Cancelled:
            return "the task was cancelled";
    }
    return "the task failed";
}

namespace detail {

bool JoinStateBase::finished() const {
    std::lock_guard lock(m_mutex);
    return m_done;
}

// Returns false when the task is already done, so the caller carries on instead of suspending.
// Otherwise finish_locked later schedules the waiter on the given runtime.
bool JoinStateBase::add_waiter(std::coroutine_handle<> waiter, Runtime& runtime) {
    std::lock_guard lock(m_mutex);
    if (m_done) {
        return false;
    }
    m_waiter = waiter;
    m_waiter_runtime = &runtime;
    return true;
}

void JoinStateBase::wait() const {
    std::unique_lock lock(m_mutex);
    m_finished_cv.wait(lock, [this] { return m_done; });
}

// The caller must hold lock on m_mutex. It is released before notifying and scheduling, so woken
// threads do not block on it.
void JoinStateBase::finish_locked(std::unique_lock<std::mutex>& lock) {
    m_done = true;
    auto waiter = std::exchange(m_waiter, {});
    auto* runtime = std::exchange(m_waiter_runtime, nullptr);
    lock.unlock();
    m_finished_cv.notify_all();
    if (waiter) {
        // Resumed through the queue rather than inline: completion may come from a
        // blocking thread or a transfer thread, and the awaiter belongs on its runtime.
        runtime->schedule(waiter);
    }
}

void RootTask::promise_type::FinalAwaiter::await_suspend(
    std::coroutine_handle<promise_type> self) noexcept {
    // The root leaves the runtime's set before its frame is destroyed, so the set holds only live
    // frames.
    self.promise().runtime->unregister_root(self);
    self.destroy();
}

void log_task_failure(std::string_view what) {
    std::string line = "task failed: ";
    line.append(what);
    line.push_back('\n');
    std::fputs(line.c_str(), stderr);
}

}  // namespace detail

void SleepAwaiter::await_suspend(std::coroutine_handle<> awaiter) {
    m_runtime->schedule_after(m_duration, awaiter);
}

ExternalWork::ExternalWork(Runtime& runtime) : m_runtime(&runtime) {
    m_runtime->external_work_started_impl();
}

ExternalWork::~ExternalWork() {
    if (m_runtime) {
        m_runtime->external_work_finished_impl();
    }
}

Runtime::~Runtime() = default;

void Runtime::schedule_after(Duration duration, std::coroutine_handle<> handle) {
    // A zero or negative delay queues the handle at once, with no timer.
    if (duration <= Duration::zero()) {
        schedule_impl(handle);
    } else {
        schedule_after_impl(duration, handle);
    }
}

void Runtime::set_thread_runtime(Runtime* runtime) {
    t_thread_runtime = runtime;
}

Runtime* Runtime::thread_runtime() {
    return t_thread_runtime;
}

void Runtime::register_root(std::coroutine_handle<> root) {
    std::lock_guard lock(m_roots_mutex);
    m_roots.insert(root.address());
}

void Runtime::unregister_root(std::coroutine_handle<> root) {
    std::lock_guard lock(m_roots_mutex);
    m_roots.erase(root.address());
}

void Runtime::destroy_unfinished_tasks() {
    std::vector<void*> roots;
    {
        std::lock_guard lock(m_roots_mutex);
        // The set is cleared under the lock and the frames are destroyed outside it, so each frame
        // is destroyed here at most once.
        roots.assign(m_roots.begin(), m_roots.end());
        m_roots.clear();
    }
    for (void* root : roots) {
        std::coroutine_handle<>::from_address(root).destroy();
    }
}

Runtime& shared_runtime() {
    {
        std::lock_guard lock(g_shared_mutex);
        // An installed runtime wins. Otherwise the built one is made on the first call and lives
        // until static destruction.
        if (g_installed) {
            return *g_installed;
        }
    }
    static const std::unique_ptr<Runtime> built = make_asio_runtime();
    return *built;
}

Runtime* install_shared_runtime(Runtime* runtime) {
    std::lock_guard lock(g_shared_mutex);
    return std::exchange(g_installed, runtime);
}

Runtime& current_runtime() {
    if (t_thread_runtime) {
        return *t_thread_runtime;
    }
    return shared_runtime();
}

}  // namespace quorvanta::platform
