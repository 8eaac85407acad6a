/*
 * Exercises spawned tasks, time limits, intervals and blocking calls on real threads and a real
 * clock. A test builds its own Runtime, starts coroutines on it and usually collects their results
 * from the test thread through block_on. State shared between the two sides is atomic, or confined
 * to one strand and read after the joins. Waits meant to be cut short last an hour, while waits
 * meant to succeed get a limit of seconds, so a slow machine rarely changes the outcome.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <asio/strand.hpp>

#include "tervalo/rt/blocking.hpp"
#include "tervalo/rt/channel.hpp"
#include "tervalo/rt/notify.hpp"
#include "tervalo/rt/runtime.hpp"
#include "tervalo/rt/task.hpp"
#include "tervalo/rt/time.hpp"

using namespace std::chrono_literals;
using namespace tervalo::rt;

namespace {

// Sets a flag when destroyed: shows that an aborted coroutine unwound its frame.
struct Released {
  // Must outlive the coroutine frame. It is atomic because a runtime thread may write it while the
  // test thread reads it.
  std::atomic<bool>* flag;
  ~Released() { *flag = true; }
};

TEST(Task, JoinGivesTheValueOrTheEscapedException) {
  Runtime rt(4);
  auto ok = rt.spawn([]() -> asio::awaitable<int> {
    co_await sleep_for(1ms);
    co_return 42;
  });
  EXPECT_EQ(*rt.block_on(ok.join()), 42);

  auto bad = rt.spawn([]() -> asio::awaitable<void> {
    co_await sleep_for(1ms);
    throw std::runtime_error("x");
  });
  auto r = rt.block_on(bad.join());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, JoinError::Kind::failed);
  EXPECT_TRUE(r.error().exception);
}

TEST(Task, AbortCancelsTheWaitAndReleasesWhatTheTaskHolds) {
  Runtime rt(4);
  std::atomic<bool> released{false};
  auto t = rt.spawn([&released]() -> asio::awaitable<void> {
    Released guard{&released};
    co_await sleep_for(1h);
  });
  // Lets the coroutine start and build its guard. An abort that came before that would leave no
  // guard to destroy, and released would stay false.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(t.is_finished());
  t.abort();
  auto r = rt.block_on(t.join());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().aborted());
  EXPECT_TRUE(released);
}

TEST(Task, JoinWithATimeLimitLeavesTheTaskRunning) {
  Runtime rt(4);
  std::atomic<bool> go{false};
  auto t = rt.spawn([&go]() -> asio::awaitable<int> {
    while (!go) co_await sleep_for(2ms);
    co_return 7;
  });
  // The limit runs out while go is still false, so there is no value. The same handle is then
  // joined again, which shows that the first join neither consumed nor aborted the task.
  EXPECT_FALSE(rt.block_on(t.join_for(30ms)).has_value());
  go = true;
  auto r = rt.block_on(t.join_for(5s));
  ASSERT_TRUE(r.has_value());
  // Two layers: the outer one tells whether the limit was met, the inner one whether the task
  // returned a value.
  EXPECT_EQ(**r, 7);
}

TEST(Task, AbortOnDropAbortsAndPlainDropDetaches) {
  Runtime rt(4);
  std::atomic<bool> detached_done{false};
  std::atomic<bool> aborted_released{false};
  {
    auto t = rt.spawn([&]() -> asio::awaitable<void> {
      co_await sleep_for(20ms);
      detached_done = true;
    });
  }
  {
    AbortOnDrop<void> t(rt.spawn([&]() -> asio::awaitable<void> {
      Released guard{&aborted_released};
      co_await sleep_for(1h);
    }));
    // Gives the task time to build its guard before the handle's destructor aborts it.
    std::this_thread::sleep_for(10ms);
  }
  // Polls for at most 400 x 5 ms = 2 s, and stops as soon as both flags are set.
  for (int i = 0; i < 400 && !(detached_done && aborted_released); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(detached_done);
  EXPECT_TRUE(aborted_released);
}

TEST(Task, RunsOnAStrandSoItsStepsNeverOverlap) {
  Runtime rt(4);
  auto strand = asio::make_strand(rt.context());
  int shared = 0;  // touched without a lock by tasks of one strand
  std::vector<Task<void>> tasks;
  for (int i = 0; i < 4; ++i)
    tasks.push_back(spawn(strand, [&shared]() -> asio::awaitable<void> {
      for (int k = 0; k < 1000; ++k) {
        ++shared;
        // Suspends at k = 0, 50, ..., 950, that is 20 times per task, so that the four tasks
        // interleave at these points instead of each running through in one go.
        if (k % 50 == 0) co_await sleep_for(0ms);
      }
    }));
  for (auto& t : tasks) EXPECT_TRUE(rt.block_on(t.join()));
  // Read only after every task has been joined, so the plain int has no concurrent writer: 4 x
  // 1000 = 4000.
  EXPECT_EQ(shared, 4000);
}

TEST(WithTimeout, ExpiryCancelsTheInnerOperation) {
  Runtime rt(4);
  std::atomic<bool> released{false};
  auto slow = [&released]() -> asio::awaitable<int> {
    Released guard{&released};
    co_await sleep_for(1h);
    co_return 1;
  };
  auto r = rt.block_on(with_timeout(20ms, slow()));
  EXPECT_EQ(r, std::unexpected(TimedOut{}));
  // Checked with no further wait: the inner coroutine must have unwound before with_timeout
  // delivers its result.
  EXPECT_TRUE(released);

  auto fast = rt.block_on(with_timeout(5s, []() -> asio::awaitable<int> { co_return 9; }()));
  EXPECT_EQ(fast, 9);
  auto fast_void = rt.block_on(with_timeout(5s, sleep_for(1ms)));
  EXPECT_TRUE(fast_void.has_value());
}

TEST(WithTimeout, ATimedOutReceiveLosesNothingAndTheNextOneGetsTheItem) {
  Runtime rt(4);
  auto [tx, rx] = unbounded_channel<int>();
  auto first = rt.block_on(with_timeout(20ms, rx.recv()));
  EXPECT_FALSE(first.has_value());
  auto later = rt.spawn([tx = tx]() mutable -> asio::awaitable<void> {
    // The delay makes it likely that the second receive is already waiting when the item is sent,
    // so that a wake-up is tested and not just a queued item.
    co_await sleep_for(20ms);
    tx.send(5);
  });
  auto second = rt.block_on(with_timeout(5s, rx.recv()));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(**second, 5);
  EXPECT_TRUE(rt.block_on(later.join_for(5s)).has_value());
}

// A wait cancelled by its time limit must leave the thing waited on able to wake the next waiter.
TEST(WithTimeout, ATimedOutJoinOrNotifyWaitLeavesTheNextWaitWorking) {
  Runtime rt(4);
  std::atomic<bool> go{false};
  auto t = rt.spawn([&go]() -> asio::awaitable<int> {
    while (!go) co_await sleep_for(1ms);
    co_return 7;
  });
  EXPECT_FALSE(rt.block_on(with_timeout(20ms, t.join())).has_value());
  go = true;
  auto joined = rt.block_on(with_timeout(5s, t.join()));
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(**joined, 7);

  Notify n;
  EXPECT_FALSE(rt.block_on(with_timeout(20ms, n.wait())).has_value());
  auto later = rt.spawn([&n]() -> asio::awaitable<void> {
    co_await sleep_for(10ms);
    n.notify_one();
  });
  EXPECT_TRUE(rt.block_on(with_timeout(5s, n.wait())).has_value());
  // The task holds a reference to n, which is destroyed before rt, so it has to finish first.
  rt.block_on(later.join());
}

TEST(WithTimeout, ExceptionsOfTheInnerOperationPassThrough) {
  Runtime rt(2);
  auto failing = []() -> asio::awaitable<int> {
    co_await sleep_for(1ms);
    throw std::logic_error("boom");
  };
  EXPECT_THROW(rt.block_on(with_timeout(5s, failing())), std::logic_error);
}

TEST(Interval, FirstTickAtOnceThenEveryPeriod) {
  Runtime rt(2);
  auto elapsed = rt.block_on([]() -> asio::awaitable<Clock::duration> {
    Interval iv(co_await asio::this_coro::executor, 20ms);
    auto start = Clock::now();
    co_await iv.tick();
    // EXPECT rather than ASSERT, because ASSERT expands to a plain return, which a coroutine may
    // not contain.
    EXPECT_LT(Clock::now() - start, 15ms);
    co_await iv.tick();
    co_await iv.tick();
    co_return Clock::now() - start;
  }());
  // Three ticks span two periods, 2 x 20 ms = 40 ms. There is no upper bound, since a loaded
  // machine may tick late.
  EXPECT_GE(elapsed, 40ms);
}

TEST(RunBlocking, ResultComesBackOnTheCallersStrand) {
  Runtime rt(4, 2);
  auto strand = asio::make_strand(rt.context());
  auto task = spawn(strand, [&rt, strand]() -> asio::awaitable<std::pair<bool, bool>> {
    // Taken before the await, because the coroutine may resume on another of the runtime's
    // threads.
    auto caller = std::this_thread::get_id();
    auto worker = co_await run_blocking(rt.blocking(), [] { return std::this_thread::get_id(); });
    co_return std::pair{worker != caller, strand.running_in_this_thread()};
  });
  auto r = rt.block_on(task.join());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->first);
  EXPECT_TRUE(r->second);

  auto thrown = [&rt]() -> asio::awaitable<void> {
    co_await run_blocking(rt.blocking(), []() -> int { throw std::runtime_error("disk"); });
  };
  EXPECT_THROW(rt.block_on(thrown()), std::runtime_error);
}

}  // namespace
