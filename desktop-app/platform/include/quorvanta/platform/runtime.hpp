#pragma once

// The async task runtime: tasks (Task<T>, task.hpp) run on a few task threads,
// blocking closures on a pool of their own, and time (sleep_for, monotonic_now) goes
// through the runtime so that tests can drive a manual clock
// (memory/manual_runtime.hpp). The same coroutine code runs on both runtimes.
//
// The free functions act on current_runtime(): the runtime whose thread calls them,
// or else the process's shared runtime (the main thread, dialog threads).

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include <quorvanta/base/result.hpp>
#include <quorvanta/platform/task.hpp>

namespace quorvanta::platform {

using MonotonicInstant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// Why a joined task gave no value.
enum class JoinError : std::uint8_t {
    Panicked,   // the task or blocking closure ended with an exception
    Cancelled,  // the runtime shut down before the task finished
};
std::string_view join_error_text(JoinError error);

template <typename T>
using JoinResult = base::Result<T, JoinError>;

class Runtime;

namespace detail {

class JoinStateBase {
  public:
    bool finished() const;
    // Returns false when the outcome is already there (the caller goes on at once);
    // otherwise `waiter` is resumed on `runtime` once it is.
    bool add_waiter(std::coroutine_handle<> waiter, Runtime& runtime);
    void wait() const;

  protected:
    // Called by the derived state with m_mutex held, after storing the outcome.
    void finish_locked(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;

  private:
    mutable std::condition_variable m_finished_cv;
    bool m_done = false;
    std::coroutine_handle<> m_waiter;
    Runtime* m_waiter_runtime = nullptr;
};

template <typename T>
class JoinState final : public JoinStateBase {
  public:
    void complete(JoinResult<T> outcome) {
        std::unique_lock lock(m_mutex);
        if (m_outcome) {
            return;
        }
        m_outcome.emplace(std::move(outcome));
        finish_locked(lock);
    }
    JoinResult<T> take() {
        std::lock_guard lock(m_mutex);
        return std::move(*m_outcome);
    }

  private:
    std::optional<JoinResult<T>> m_outcome;
};

// The frame that owns a spawned task; registered with its runtime until it ends, so
// that a runtime shutting down can destroy what never finished.
class RootTask {
  public:
    struct promise_type {
        Runtime* runtime = nullptr;
        RootTask get_return_object() noexcept {
            return RootTask{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<promise_type> self) noexcept;
            void await_resume() const noexcept {}
        };
        FinalAwaiter final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept {}
    };
    std::coroutine_handle<promise_type> handle;
};

void log_task_failure(std::string_view what);

template <typename T>
struct CancelIfUnfinished {
    std::shared_ptr<JoinState<T>> state;
    ~CancelIfUnfinished() { state->complete(base::Unexpected(JoinError::Cancelled)); }
};

template <typename T>
RootTask drive_task(Task<T> task, std::shared_ptr<JoinState<T>> state) {
    CancelIfUnfinished<T> cancel_guard{state};
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->complete(JoinResult<void>{});
        } else {
            state->complete(JoinResult<T>(co_await std::move(task)));
        }
    } catch (const std::exception& error) {
        log_task_failure(error.what());
        state->complete(base::Unexpected(JoinError::Panicked));
    } catch (...) {
        log_task_failure("unknown exception");
        state->complete(base::Unexpected(JoinError::Panicked));
    }
}

}  // namespace detail

// The handle of a spawned task or blocking closure. Dropping it (or detach_task)
// lets the task run on with nobody waiting; await_join waits for its outcome.
template <typename T>
class [[nodiscard]] JoinHandle {
  public:
    JoinHandle() = default;
    explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> state) : m_state(std::move(state)) {}

    bool valid() const noexcept { return static_cast<bool>(m_state); }
    bool is_finished() const { return m_state && m_state->finished(); }
    // The outcome once finished; empties the handle.
    std::optional<JoinResult<T>> try_take() {
        if (!is_finished()) {
            return std::nullopt;
        }
        return std::exchange(m_state, nullptr)->take();
    }

    class Awaiter {
      public:
        explicit Awaiter(std::shared_ptr<detail::JoinState<T>> state) : m_state(std::move(state)) {}
        bool await_ready() const { return !m_state || m_state->finished(); }
        bool await_suspend(std::coroutine_handle<> awaiter);
        JoinResult<T> await_resume() {
            if (!m_state) {
                return base::Unexpected(JoinError::Cancelled);
            }
            return m_state->take();
        }

      private:
        std::shared_ptr<detail::JoinState<T>> m_state;
    };

    Awaiter join() && { return Awaiter{std::move(m_state)}; }
    // Blocks the calling thread; never call it from a thread of the runtime that
    // runs the task.
    JoinResult<T> join_blocking() && {
        auto state = std::move(m_state);
        if (!state) {
            return base::Unexpected(JoinError::Cancelled);
        }
        state->wait();
        return state->take();
    }

  private:
    std::shared_ptr<detail::JoinState<T>> m_state;
};

// One awaitable wait of sleep_for.
class SleepAwaiter {
  public:
    SleepAwaiter(Runtime& runtime, Duration duration) : m_runtime(&runtime), m_duration(duration) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiter);
    void await_resume() const noexcept {}

  private:
    Runtime* m_runtime;
    Duration m_duration;
};

// Marks an operation outside the runtime (an HTTP transfer) that will resume a task
// later; the manual runtime waits for such work before it calls itself idle. Schedule
// the task before the mark goes.
class ExternalWork {
  public:
    explicit ExternalWork(Runtime& runtime);
    ExternalWork(ExternalWork&& other) noexcept
        : m_runtime(std::exchange(other.m_runtime, nullptr)) {}
    ExternalWork& operator=(ExternalWork&&) = delete;
    ExternalWork(const ExternalWork&) = delete;
    ExternalWork& operator=(const ExternalWork&) = delete;
    ~ExternalWork();
    Runtime& runtime() const { return *m_runtime; }

  private:
    Runtime* m_runtime;
};

class Runtime {
  public:
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    virtual ~Runtime();

    template <typename T>
    JoinHandle<T> spawn_task(Task<T> task) {
        auto state = std::make_shared<detail::JoinState<T>>();
        detail::RootTask root = detail::drive_task(std::move(task), state);
        root.handle.promise().runtime = this;
        register_root(root.handle);
        schedule(root.handle);
        return JoinHandle<T>{std::move(state)};
    }

    template <typename F>
    auto run_on_blocking_thread(F&& job) -> JoinHandle<std::invoke_result_t<std::decay_t<F>&>> {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        auto state = std::make_shared<detail::JoinState<R>>();
        auto owned = std::make_shared<std::decay_t<F>>(std::forward<F>(job));
        run_blocking_impl([state, owned]() {
            try {
                if constexpr (std::is_void_v<R>) {
                    (*owned)();
                    state->complete(JoinResult<void>{});
                } else {
                    state->complete(JoinResult<R>((*owned)()));
                }
            } catch (const std::exception& error) {
                detail::log_task_failure(error.what());
                state->complete(base::Unexpected(JoinError::Panicked));
            } catch (...) {
                detail::log_task_failure("unknown exception");
                state->complete(base::Unexpected(JoinError::Panicked));
            }
        });
        return JoinHandle<R>{std::move(state)};
    }

    SleepAwaiter sleep_for(Duration duration) { return SleepAwaiter{*this, duration}; }
    MonotonicInstant monotonic_now() const { return now_impl(); }

    // Resumes `handle` on a task thread of this runtime. Safe from any thread.
    void schedule(std::coroutine_handle<> handle) { schedule_impl(handle); }
    // Resumes `handle` once `duration` has passed on this runtime's clock.
    void schedule_after(Duration duration, std::coroutine_handle<> handle);

  protected:
    Runtime() = default;

    virtual void schedule_impl(std::coroutine_handle<> handle) = 0;
    virtual void schedule_after_impl(Duration duration, std::coroutine_handle<> handle) = 0;
    virtual void run_blocking_impl(std::function<void()> job) = 0;
    virtual MonotonicInstant now_impl() const = 0;
    virtual void external_work_started_impl() {}
    virtual void external_work_finished_impl() {}

    // For the backends' own threads: makes current_runtime() return `runtime`.
    static void set_thread_runtime(Runtime* runtime);
    static Runtime* thread_runtime();
    // For derived destructors, once no thread of theirs runs tasks any more:
    // destroys the frames of spawned tasks that never finished (their joins report
    // JoinError::Cancelled).
    void destroy_unfinished_tasks();

  private:
    friend class ExternalWork;
    friend struct detail::RootTask::promise_type::FinalAwaiter;

    void register_root(std::coroutine_handle<> root);
    void unregister_root(std::coroutine_handle<> root);

    std::mutex m_roots_mutex;
    std::unordered_set<void*> m_roots;
};

struct RuntimeOptions {
    unsigned task_threads = 2;
    unsigned blocking_threads = 4;
};

// The real runtime: an Asio io_context on `task_threads` threads and an
// asio::thread_pool for blocking work. Its destructor stops and joins both.
std::unique_ptr<Runtime> make_asio_runtime(RuntimeOptions options = {});

// The process's shared runtime: the installed one, else a real runtime built on
// first use and kept until the process ends.
Runtime& shared_runtime();
// Installs `runtime` (nullptr: none) as the shared runtime; returns the previous one.
Runtime* install_shared_runtime(Runtime* runtime);
// The runtime whose thread calls this, else the shared runtime.
Runtime& current_runtime();

// Installs a runtime as the shared one for a scope (tests).
class ScopedSharedRuntime {
  public:
    explicit ScopedSharedRuntime(Runtime& runtime) : m_previous(install_shared_runtime(&runtime)) {}
    ScopedSharedRuntime(const ScopedSharedRuntime&) = delete;
    ScopedSharedRuntime& operator=(const ScopedSharedRuntime&) = delete;
    ~ScopedSharedRuntime() { install_shared_runtime(m_previous); }

  private:
    Runtime* m_previous;
};

template <typename T>
JoinHandle<T> spawn_task(Task<T> task) {
    return current_runtime().spawn_task(std::move(task));
}

// The task runs on and nobody waits for it.
template <typename T>
void detach_task(JoinHandle<T> handle) {
    (void)handle;
}

template <typename F>
auto run_on_blocking_thread(F&& job) {
    return current_runtime().run_on_blocking_thread(std::forward<F>(job));
}

// co_await await_join(std::move(handle)) gives the task's value or a JoinError,
// without blocking a runtime thread.
template <typename T>
typename JoinHandle<T>::Awaiter await_join(JoinHandle<T> handle) {
    return std::move(handle).join();
}

inline SleepAwaiter sleep_for(Duration duration) {
    return current_runtime().sleep_for(duration);
}

inline MonotonicInstant monotonic_now() {
    return current_runtime().monotonic_now();
}

// A value built once: of several callers at the same time, one runs `init` and the
// others wait (briefly, on their thread) until the value exists.
template <typename T>
class RunOnce {
  public:
    template <typename F>
    const T& run_once(F&& init) {
        std::call_once(m_flag, [&] { m_value.emplace(std::forward<F>(init)()); });
        return *m_value;
    }

  private:
    std::once_flag m_flag;
    std::optional<T> m_value;
};

template <typename T>
bool JoinHandle<T>::Awaiter::await_suspend(std::coroutine_handle<> awaiter) {
    return m_state->add_waiter(awaiter, current_runtime());
}

}  // namespace quorvanta::platform
