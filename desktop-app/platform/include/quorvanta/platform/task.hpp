/*
 * Implements a lazily started coroutine result type. Calling a Task-returning coroutine creates a
 * suspended frame that the Task owns, and awaiting the Task records the awaiting coroutine as the
 * continuation, then transfers control into the frame. When the body returns or throws, the
 * promise keeps the value or the exception, and the final awaiter transfers straight back to the
 * continuation while leaving the frame suspended. await_resume then takes the result, rethrowing
 * any stored exception, and only the Task's destructor frees the frame.
 */
#pragma once

// Task<T>: a lazily started C++20 coroutine. Awaiting a task starts it and resumes
// the awaiter, by symmetric transfer, when it finishes. Tasks are started on a
// runtime with spawn_task (runtime.hpp); inside a task, other tasks are awaited
// directly.

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorvanta::platform {

template <typename T = void>
class Task;

namespace detail {

template <typename T>
class TaskPromiseBase {
  public:
    // Suspending before the body runs makes the task lazy: nothing executes until it is awaited.
    std::suspend_always initial_suspend() const noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
            // With no awaiter recorded this is the no-op coroutine, so control returns to whoever
            // called resume. The frame stays suspended at its final point rather than being
            // destroyed.
            return self.promise().m_continuation;
        }
        void await_resume() const noexcept {}
    };
    FinalAwaiter final_suspend() const noexcept { return {}; }

    // The exception is kept rather than propagated, and the awaiter receives it from take_result.
    void unhandled_exception() noexcept { m_exception = std::current_exception(); }

    void set_continuation(std::coroutine_handle<> continuation) noexcept {
        m_continuation = continuation;
    }

  protected:
    void rethrow_if_failed() const {
        if (m_exception) {
            std::rethrow_exception(m_exception);
        }
    }

  private:
    std::coroutine_handle<> m_continuation = std::noop_coroutine();
    std::exception_ptr m_exception;
};

template <typename T>
class TaskPromise : public TaskPromiseBase<T> {
  public:
    Task<T> get_return_object() noexcept;

    template <typename U>
    requires std::is_constructible_v<T, U&&>
    void return_value(U&& value) { m_value.emplace(std::forward<U>(value)); }

    T take_result() {
        this->rethrow_if_failed();
        // The value is moved out, so the result can be taken only once.
        return std::move(*m_value);
    }

  private:
    std::optional<T> m_value;
};

template <>
class TaskPromise<void> : public TaskPromiseBase<void> {
  public:
    Task<void> get_return_object() noexcept;
    void return_void() const noexcept {}
    void take_result() const { rethrow_if_failed(); }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
  public:
    using promise_type = detail::TaskPromise<T>;
    using value_type = T;

    Task() = default;
    explicit Task(std::coroutine_handle<promise_type> handle) noexcept : m_handle(handle) {}
    Task(Task&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    // Any frame this Task already owns is destroyed before it takes over the other Task's frame.
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            destroy();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { destroy(); }

    bool valid() const noexcept { return static_cast<bool>(m_handle); }

    class Awaiter {
      public:
        explicit Awaiter(std::coroutine_handle<promise_type> handle) noexcept : m_handle(handle) {}
        // A task that has already finished is not resumed again; its result is read at once.
        bool await_ready() const noexcept { return !m_handle || m_handle.done(); }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
            m_handle.promise().set_continuation(awaiter);
            // Returning the task's handle resumes it by symmetric transfer, so chains of awaits do
            // not grow the stack.
            return m_handle;
        }
        T await_resume() { return m_handle.promise().take_result(); }

      private:
        std::coroutine_handle<promise_type> m_handle;
    };

    // A task is awaited once; the frame lives until the Task object goes.
    Awaiter operator co_await() & noexcept { return Awaiter{m_handle}; }
    // A temporary Task lives until the end of the full expression containing the co_await, so its
    // frame survives until the result is taken.
    Awaiter operator co_await() && noexcept { return Awaiter{m_handle}; }

  private:
    void destroy() noexcept {
        if (m_handle) {
            m_handle.destroy();
            m_handle = {};
        }
    }

    std::coroutine_handle<promise_type> m_handle;
};

namespace detail {

template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>{std::coroutine_handle<TaskPromise<T>>::from_promise(*this)};
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>{std::coroutine_handle<TaskPromise<void>>::from_promise(*this)};
}

}  // namespace detail

}  // namespace quorvanta::platform
