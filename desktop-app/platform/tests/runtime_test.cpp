/*
 * Tests a coroutine runtime: Task results through spawn_task and JoinHandle, exceptions, blocking
 * jobs, detached tasks, sleeping, shutdown cancellation, and RunOnce. A parameterised fixture runs
 * the same coroutines on a ManualRuntime driven by run_until_idle and on the asio runtime joined
 * with join_blocking, so both must behave alike. Other tests cover only the asio runtime's threads
 * and timing, or the manual runtime's virtual clock, which moves only in advance and run_until.
 * Inside tasks and blocking jobs, free functions such as sleep_for and spawn_task are called
 * without naming a runtime.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <quorvanta/platform/memory/manual_runtime.hpp>
#include <quorvanta/platform/runtime.hpp>

namespace quorvanta::platform {
namespace {

using namespace std::chrono_literals;
using memory::ManualRuntime;

// Runs the same coroutine code on both runtimes.
class RuntimeTest : public ::testing::TestWithParam<std::string> {
  protected:
    // m_manual stays null for asio, and finish uses it to choose how to wait; the object it points
    // to is owned by m_runtime.
    void SetUp() override {
        if (GetParam() == "manual") {
            auto manual = std::make_unique<ManualRuntime>();
            m_manual = manual.get();
            m_runtime = std::move(manual);
        } else {
            m_runtime = make_asio_runtime({.task_threads = 2, .blocking_threads = 2});
        }
    }

    // On the manual runtime, runs all ready work and then takes the result without blocking. A
    // task still unfinished at that point fails the test, and Cancelled is returned so the
    // caller's checks fail too.
    template <typename T>
    JoinResult<T> finish(JoinHandle<T> handle) {
        if (m_manual) {
            m_manual->run_until_idle();
            auto outcome = handle.try_take();
            if (!outcome) {
                ADD_FAILURE() << "the task did not finish";
                return base::Unexpected(JoinError::Cancelled);
            }
            return std::move(*outcome);
        }
        return std::move(handle).join_blocking();
    }

    std::unique_ptr<Runtime> m_runtime;
    ManualRuntime* m_manual = nullptr;
};

// sleep_for(0ms) forces a real suspension, so even this result passes through the scheduler.
Task<int> add_later(int a, int b) {
    co_await sleep_for(0ms);
    co_return a + b;
}

// 1 + 2 gives 3, then 3 + 10 gives the expected 13.
Task<int> sum_of_nested() {
    int first = co_await add_later(1, 2);
    int second = co_await add_later(first, 10);
    co_return second;
}

Task<int> fails() {
    co_await sleep_for(0ms);
    throw std::runtime_error("boom");
}

// The nested task's exception is rethrown at the co_await in this task, so the catch sees "boom".
Task<std::string> catches_nested_failure() {
    try {
        co_await fails();
    } catch (const std::runtime_error& error) {
        co_return std::string("caught ") + error.what();
    }
    co_return "not thrown";
}

TEST_P(RuntimeTest, SpawnedTaskJoinsWithItsValue) {
    auto result = finish(m_runtime->spawn_task(sum_of_nested()));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 13);
}

TEST_P(RuntimeTest, ExceptionsReachTheAwaitingTaskAndUncaughtOnesJoinAsPanicked) {
    auto caught = finish(m_runtime->spawn_task(catches_nested_failure()));
    ASSERT_TRUE(caught);
    EXPECT_EQ(*caught, "caught boom");

    // An exception that no task catches makes the join report Panicked.
    auto failed = finish(m_runtime->spawn_task(fails()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), JoinError::Panicked);
}

// Gives 42 on success, or the negated JoinError value of the failed join, so a throwing job yields
// -Panicked.
Task<int> join_blocking_job(bool throw_in_job) {
    auto outcome = co_await await_join(run_on_blocking_thread([throw_in_job]() -> int {
        if (throw_in_job) {
            throw std::runtime_error("job failed");
        }
        return 42;
    }));
    co_return outcome ? *outcome : -static_cast<int>(outcome.error());
}

TEST_P(RuntimeTest, BlockingJobIsAwaitedThroughItsJoinHandle) {
    auto ok = finish(m_runtime->spawn_task(join_blocking_job(false)));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 42);

    auto failed = finish(m_runtime->spawn_task(join_blocking_job(true)));
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, -static_cast<int>(JoinError::Panicked));
}

Task<void> set_flag(std::shared_ptr<std::atomic<bool>> flag) {
    co_await sleep_for(0ms);
    flag->store(true);
}

// Checks two things: a detached task still completes, and spawn_task called from a blocking job
// returns a handle this task can await.
Task<bool> detach_and_wait(std::shared_ptr<std::atomic<bool>> flag) {
    detach_task(spawn_task(set_flag(flag)));
    // The detached task ends without anyone awaiting it; a blocking job started from
    // a blocking thread lands on the same runtime.
    auto nested =
        co_await await_join(run_on_blocking_thread([] { return spawn_task(add_later(2, 3)); }));
    if (!nested) {
        co_return false;
    }
    auto sum = co_await await_join(std::move(*nested));
    co_return sum&&* sum == 5;
}

TEST_P(RuntimeTest, DetachedTasksRunOnAndBlockingThreadsSpawnOnTheSameRuntime) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto result = finish(m_runtime->spawn_task(detach_and_wait(flag)));
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    // On the manual runtime, the detached task may still be pending, so ready work is run again.
    // On asio, the flag is polled for up to about 500 ms.
    if (m_manual) {
        m_manual->run_until_idle();
    } else {
        for (int i = 0; i < 500 && !flag->load(); ++i) {
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_TRUE(flag->load());
}

INSTANTIATE_TEST_SUITE_P(Backends, RuntimeTest, ::testing::Values("manual", "asio"),
                         [](const auto& row) { return row.param; });

// --- the real runtime ---------------------------------------------------------

Task<void> release_after_sleep(std::latch* latch) {
    co_await sleep_for(20ms);
    latch->count_down();
}

// One task thread and one blocking thread. The job blocks its only thread on the latch, which only
// a task counts down, after 20 ms.
TEST(AsioRuntimeTest, ABlockedBlockingJobDoesNotStallTasks) {
    auto runtime = make_asio_runtime({.task_threads = 1, .blocking_threads = 1});
    std::latch released(1);
    // The job waits for a task; with tasks on the blocking pool (or the pool on the
    // task thread) this would never end.
    auto job = runtime->run_on_blocking_thread([&released] {
        released.wait();
        return true;
    });
    detach_task(runtime->spawn_task(release_after_sleep(&released)));
    auto outcome = std::move(job).join_blocking();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome);
}

Task<Duration> measure_sleep(Duration duration) {
    const auto start = monotonic_now();
    co_await sleep_for(duration);
    co_return monotonic_now() - start;
}

TEST(AsioRuntimeTest, SleepWaitsAtLeastItsDuration) {
    auto runtime = make_asio_runtime();
    auto waited = runtime->spawn_task(measure_sleep(30ms)).join_blocking();
    ASSERT_TRUE(waited);
    EXPECT_GE(*waited, 30ms);
}

// Counts destructor runs, so a test can see a coroutine frame being freed.
struct Destroyed {
    std::shared_ptr<std::atomic<int>> count;
    ~Destroyed() { count->fetch_add(1); }
};

Task<void> sleep_forever(std::shared_ptr<std::atomic<int>> destroyed) {
    Destroyed guard{destroyed};
    for (;;) {
        co_await sleep_for(1h);
    }
}

// Leaving the scope destroys the runtime while the task sleeps for an hour. Its frame must be
// freed exactly once, and the handle must still report Cancelled after the runtime is gone.
TEST(AsioRuntimeTest, ShutdownCancelsUnfinishedTasksAndFreesTheirFrames) {
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    JoinHandle<void> handle;
    {
        auto runtime = make_asio_runtime();
        handle = runtime->spawn_task(sleep_forever(destroyed));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(destroyed->load(), 1);
    auto outcome = handle.try_take();
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(), JoinError::Cancelled);
}

// --- the manual clock -----------------------------------------------------------

struct Wake {
    int id;
    MonotonicInstant at;
};

Task<void> sleep_and_record(int id, Duration duration, std::vector<Wake>* wakes) {
    co_await sleep_for(duration);
    wakes->push_back({id, monotonic_now()});
}

// Advancing 14 s wakes only the 5 s sleeper. Another 46 s reaches 60 s and wakes the rest in
// deadline order, each stamped at its exact deadline. A negative advance leaves the clock
// unchanged.
TEST(ManualRuntimeTest, SleepersWakeAtTheirDeadlinesInDeadlineOrder) {
    ManualRuntime runtime;
    ScopedSharedRuntime shared(runtime);
    const auto start = runtime.monotonic_now();
    std::vector<Wake> wakes;
    struct Row {
        int id;
        Duration duration;
    };
    // Started out of order, with a tie that must keep its starting order.
    for (const Row& row : {Row{60, 60s}, Row{5, 5s}, Row{30, 30s}, Row{15, 15s}, Row{16, 15s}}) {
        detach_task(runtime.spawn_task(sleep_and_record(row.id, row.duration, &wakes)));
    }
    runtime.run_until_idle();
    EXPECT_EQ(runtime.sleeper_count(), 5u);

    runtime.advance(14s);
    EXPECT_EQ(wakes.size(), 1u);

    runtime.advance(46s);
    ASSERT_EQ(wakes.size(), 5u);
    const std::vector<std::pair<int, Duration>> expected = {
        {5, 5s}, {15, 15s}, {16, 15s}, {30, 30s}, {60, 60s}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(wakes[i].id, expected[i].first);
        EXPECT_EQ(wakes[i].at - start, expected[i].second);
    }
    EXPECT_EQ(runtime.monotonic_now() - start, 60s);
    EXPECT_EQ(runtime.sleeper_count(), 0u);
    runtime.advance(-10s);
    EXPECT_EQ(runtime.monotonic_now() - start, 60s);
}

// A polling loop whose wait depends on each round, as the alert loop's does.
Task<void> poll(std::vector<Duration>* rounds, int max_rounds) {
    const auto start = monotonic_now();
    for (int round = 0; round < max_rounds; ++round) {
        rounds->push_back(monotonic_now() - start);
        co_await sleep_for(round % 3 == 2 ? 30s : 5s);
    }
}

TEST(ManualRuntimeTest, AdvanceDrivesALoopThroughEveryDeadlineItMeetsOnTheWay) {
    ManualRuntime runtime;
    ScopedSharedRuntime shared(runtime);
    std::vector<Duration> rounds;
    auto handle = runtime.spawn_task(poll(&rounds, 100));
    runtime.advance(80s);
    // Waits 5, 5, 30, 5, 5, 30: rounds begin at 0, 5, 10, 40, 45, 50, 80.
    EXPECT_EQ(rounds, (std::vector<Duration>{0s, 5s, 10s, 40s, 45s, 50s, 80s}));
    EXPECT_FALSE(handle.is_finished());

    // Rounds continue at 85, 90 and 120 s, so the tenth round starts at 120. A false predicate
    // then runs the full 10 s, adding rounds at 125 and 130 and returning false.
    ASSERT_TRUE(runtime.run_until([&] { return rounds.size() >= 10; }, 1h));
    EXPECT_EQ(rounds.back(), 120s);
    EXPECT_FALSE(runtime.run_until([] { return false; }, 10s));
    EXPECT_EQ(rounds.size(), 12u);  // 125 s and 130 s
}

// Blocking jobs wait in a queue until run_until_idle, then run one after another on the driving
// thread, in submission order.
TEST(ManualRuntimeTest, BlockingJobsRunInOrderOnTheDrivingThread) {
    ManualRuntime runtime;
    std::vector<int> order;
    const auto test_thread = std::this_thread::get_id();
    std::vector<JoinHandle<bool>> jobs;
    for (int i = 0; i < 3; ++i) {
        jobs.push_back(runtime.run_on_blocking_thread([i, &order, test_thread] {
            order.push_back(i);
            return std::this_thread::get_id() == test_thread;
        }));
    }
    EXPECT_TRUE(order.empty());
    runtime.run_until_idle();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(runtime.blocking_jobs_run(), 3u);
    for (auto& job : jobs) {
        auto outcome = job.try_take();
        // outcome is the join result, and it holds the job's bool.
        ASSERT_TRUE(outcome && *outcome);
        EXPECT_TRUE(**outcome);
    }
}

// Even a 3 h advance cannot end the endless sleeper; only destroying the runtime cancels it and
// frees its frame.
TEST(ManualRuntimeTest, DestroyingTheRuntimeCancelsSleepersAndFreesTheirFrames) {
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    JoinHandle<void> handle;
    {
        ManualRuntime runtime;
        ScopedSharedRuntime shared(runtime);
        handle = runtime.spawn_task(sleep_forever(destroyed));
        runtime.advance(3h);
        EXPECT_EQ(destroyed->load(), 0);
    }
    EXPECT_EQ(destroyed->load(), 1);
    auto outcome = handle.try_take();
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(), JoinError::Cancelled);
}

// Eight threads call run_once at once. The builder must run once, and every caller must get a
// reference to the same stored string. The 5 ms sleep lets the other threads arrive while the
// build is still running.
TEST(RunOnceTest, ConcurrentCallersShareTheOneValueBuilt) {
    RunOnce<std::string> once;
    std::atomic<int> builds = 0;
    std::vector<const std::string*> seen(8);
    {
        // jthreads join when this block ends, so every entry of seen is set before the checks.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&, i] {
                seen[i] = &once.run_once([&] {
                    builds.fetch_add(1);
                    std::this_thread::sleep_for(5ms);
                    return std::string("client");
                });
            });
        }
    }
    EXPECT_EQ(builds.load(), 1);
    for (const auto* value : seen) {
        EXPECT_EQ(value, seen.front());
    }
}

}  // namespace
}  // namespace quorvanta::platform
