// The real runtime on standalone Asio.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <quorvanta/platform/runtime.hpp>

namespace quorvanta::platform {

namespace {

// Runs coroutines on task_threads threads (at least 1) that share one io_context, and runs
// blocking jobs on a separate pool of at least 1 thread. Each thread marks this runtime as its own
// while working.
class AsioRuntime final : public Runtime {
  public:
    explicit AsioRuntime(RuntimeOptions options)
        : m_work(asio::make_work_guard(m_io)), m_blocking(std::max(options.blocking_threads, 1u)) {
        const unsigned count = std::max(options.task_threads, 1u);
        m_threads.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            m_threads.emplace_back([this] {
                set_thread_runtime(this);
                m_io.run();
                set_thread_runtime(nullptr);
            });
        }
    }

    ~AsioRuntime() override {
        m_work.reset();
        m_io.stop();
        // Task threads are joined before destroy_unfinished_tasks, so no thread resumes a frame
        // that is being destroyed.
        for (auto& thread : m_threads) {
            thread.join();
        }
        // Queued closures that have not started are dropped; running ones finish.
        m_blocking.stop();
        m_blocking.join();
        destroy_unfinished_tasks();
        // A transfer that was handing a task back when its frame went finishes first.
        std::unique_lock lock(m_external_mutex);
        m_external_done.wait(lock, [this] { return m_external_work == 0; });
    }

  protected:
    void schedule_impl(std::coroutine_handle<> handle) override {
        asio::post(m_io, [handle] { handle.resume(); });
    }

    void schedule_after_impl(Duration duration, std::coroutine_handle<> handle) override {
        auto timer = std::make_shared<asio::steady_timer>(m_io, duration);
        // The lambda keeps a copy of the shared_ptr, so the timer lives until its wait ends. The
        // handle is resumed even when the wait ends with an error.
        timer->async_wait([timer, handle](const std::error_code&) { handle.resume(); });
    }

    void run_blocking_impl(std::function<void()> job) override {
        asio::post(m_blocking, [this, job = std::move(job)] {
            // Blocking jobs see this runtime through current_runtime while they run.
            set_thread_runtime(this);
            job();
            set_thread_runtime(nullptr);
        });
    }

    MonotonicInstant now_impl() const override { return std::chrono::steady_clock::now(); }

    void external_work_started_impl() override {
        std::lock_guard lock(m_external_mutex);
        ++m_external_work;
    }

    void external_work_finished_impl() override {
        // Notified under the lock: once the count is zero the destructor may go ahead.
        std::lock_guard lock(m_external_mutex);
        --m_external_work;
        m_external_done.notify_all();
    }

  private:
    std::mutex m_external_mutex;
    std::condition_variable m_external_done;
    // Number of live ExternalWork objects; the destructor waits for it to reach zero.
    std::size_t m_external_work = 0;

    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    asio::thread_pool m_blocking;
    std::vector<std::thread> m_threads;
};

}  // namespace

std::unique_ptr<Runtime> make_asio_runtime(RuntimeOptions options) {
    return std::make_unique<AsioRuntime>(options);
}

}  // namespace quorvanta::platform
