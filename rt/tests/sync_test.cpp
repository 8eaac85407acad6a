/*
 * Tests Notify, oneshot and Selector with waiters on runtime threads, including wakes that race
 * with aborts. Most of the Notify checks turn on a notification being a single permit, not a
 * count. Sleeps give waiters time to park before the test wakes, aborts or drops something, and
 * join_for limits keep a lost wake from hanging the run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tervalo/rt/channel.hpp"
#include "tervalo/rt/notify.hpp"
#include "tervalo/rt/oneshot.hpp"
#include "tervalo/rt/runtime.hpp"
#include "tervalo/rt/select.hpp"
#include "tervalo/rt/time.hpp"

using namespace std::chrono_literals;
using namespace tervalo::rt;

namespace {

TEST(Notify, PermitIsKeptAcrossAMissedWaitButOnlyOne) {
  Runtime rt(4);
  Notify n;
  n.notify_one();
  n.notify_one();
  rt.block_on(n.wait());  // returns at once: the permit was kept
  // The second notify_one added nothing to the first, so no permit is left.
  EXPECT_FALSE(n.try_take());
  auto waiter = rt.spawn([&n]() -> asio::awaitable<void> { co_await n.wait(); });
  EXPECT_FALSE(rt.block_on(waiter.join_for(50ms)).has_value());
  n.notify_one();
  EXPECT_TRUE(rt.block_on(waiter.join_for(5s)).has_value());
}

TEST(Notify, AbortedWaiterDoesNotSwallowTheNextPermit) {
  Runtime rt(4);
  Notify n;
  auto waiter = rt.spawn([&n]() -> asio::awaitable<void> { co_await n.wait(); });
  std::this_thread::sleep_for(20ms);
  waiter.abort();
  EXPECT_TRUE(rt.block_on(waiter.join()).error().aborted());
  // The aborted waiter is already gone, so the permit must stay for try_take.
  n.notify_one();
  EXPECT_TRUE(n.try_take());
}

TEST(Notify, WakesOneOfSeveralWaitersPerNotification) {
  Runtime rt(4);
  Notify n;
  std::atomic<int> woken{0};
  std::vector<Task<void>> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.push_back(rt.spawn([&]() -> asio::awaitable<void> {
      co_await n.wait();
      ++woken;
    }));
  std::this_thread::sleep_for(20ms);
  for (int i = 1; i <= 3; ++i) {
    n.notify_one();
    // Polls for at most 200 * 5 ms = 1 s per notification; the check after it catches a missing
    // wake, or a second waiter already let through.
    for (int k = 0; k < 200 && woken < i; ++k) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(woken, i);
  }
  for (auto& w : waiters) EXPECT_TRUE(rt.block_on(w.join_for(5s)).has_value());
}

// Wakes from another thread racing aborts of the woken waiters: two waiters share one Notify, two
// wait through a Selector under a short time limit.
TEST(Notify, WakesRacingAbortsNeverLoseAWaiter) {
  Runtime rt(4);
  for (int round = 0; round < 200; ++round) {
    Notify shared;
    Notify watched[2];
    std::atomic<bool> waking{true};
    std::vector<Task<void>> waiters;
    for (int i = 0; i < 2; ++i) {
      waiters.push_back(rt.spawn([&shared]() -> asio::awaitable<void> {
        for (;;) co_await shared.wait();
      }));
      waiters.push_back(rt.spawn([&source = watched[i]]() -> asio::awaitable<void> {
        Selector sel(co_await asio::this_coro::executor);
        sel.watch(source);
        for (;;) {
          // Takes a pending permit if there is one; the result does not matter, as the task only
          // needs to keep going back into the wait.
          source.try_take();
          co_await sel.wait_for(1ms);
        }
      }));
    }
    std::thread waker([&] {
      while (waking) {
        shared.notify_one();
        for (auto& w : watched) w.notify_one();
      }
    });
    // Moves the abort from 200 to 550 microseconds over eight rounds, to hit different moments of
    // the waits.
    std::this_thread::sleep_for(std::chrono::microseconds(200 + 50 * (round % 8)));
    // All are aborted before the first join, with the waker still running, so wakes and aborts can
    // meet in the same waiter.
    for (auto& w : waiters) w.abort();
    for (auto& w : waiters) {
      // A waiter that never resumes to see its abort times out here. Joining also ends the tasks
      // before the Notify objects they refer to are destroyed.
      auto r = rt.block_on(w.join_for(5s));
      ASSERT_TRUE(r.has_value()) << "round " << round;
      EXPECT_TRUE(r->error().aborted());
    }
    // Cleared first, or the join would never return.
    waking = false;
    waker.join();
  }
}

TEST(Oneshot, DeliversValueOrTellsThatTheSenderWasDropped) {
  Runtime rt(2);
  {
    auto [tx, rx] = oneshot<std::string>();
    auto waiting = rt.spawn([rx = std::move(rx)]() mutable -> asio::awaitable<std::expected<std::string, OneshotError>> {
      co_return co_await rx.recv();
    });
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(tx.send("sí"));
    // One * opens the join result, the other the expected that recv returned.
    EXPECT_EQ(**rt.block_on(waiting.join()), "sí");
  }
  {
    auto [tx, rx] = oneshot<int>();
    auto waiting = rt.spawn([rx = std::move(rx)]() mutable -> asio::awaitable<std::expected<int, OneshotError>> {
      co_return co_await rx.recv();
    });
    std::this_thread::sleep_for(10ms);
    { auto gone = std::move(tx); }
    // The sender was moved into a block and died there without sending, which ends the wait with
    // dropped.
    EXPECT_EQ(rt.block_on(waiting.join())->error(), OneshotError::dropped);
  }
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_EQ(rx.try_recv().error(), OneshotError::empty);
    rx.close();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(1));
  }
}

TEST(Selector, LooksAtSourcesInFixedPriorityAndWakesOnAnyOfThem) {
  Runtime rt(4);
  auto [high_tx, high_rx] = unbounded_channel<int>();
  auto [low_tx, low_rx] = bounded_channel<int>(4);
  Notify stop;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(low_tx.try_send(100 + i));
  for (int i = 0; i < 2; ++i) high_tx.send(i);

  auto consumer = rt.spawn([&]() -> asio::awaitable<std::vector<int>> {
    Selector sel(co_await asio::this_coro::executor);
    sel.watch(high_rx);
    sel.watch(low_rx);
    sel.watch(stop);
    std::vector<int> order;
    // Each pass starts again at the high queue and takes one item. 0 and 1 go first, then 100,
    // which queues 2 in high, so 2 comes before 101 and 102. The stop is looked at only after both
    // queues gave nothing.
    for (;;) {
      if (auto v = high_rx.try_recv()) {
        order.push_back(*v);
        continue;
      }
      if (auto v = low_rx.try_recv()) {
        order.push_back(*v);
        if (*v == 100) high_tx.send(2);  // queued behind a low item, must still come next
        continue;
      }
      if (stop.try_take()) break;
      co_await sel.wait();
    }
    co_return order;
  });
  std::this_thread::sleep_for(30ms);
  // Sent once the consumer has had time to drain both queues, so 3 should arrive through a wake.
  high_tx.send(3);
  std::this_thread::sleep_for(30ms);
  stop.notify_one();
  auto order = rt.block_on(consumer.join_for(5s));
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(**order, (std::vector<int>{0, 1, 100, 2, 101, 102, 3}));
}

TEST(Selector, WaitForGivesUpAfterTheLimit) {
  Runtime rt(2);
  auto [tx, rx] = unbounded_channel<int>();
  bool woke = rt.block_on([&]() -> asio::awaitable<bool> {
    Selector sel(co_await asio::this_coro::executor);
    sel.watch(rx);
    co_await sel.wait();  // the look-once wake of watch()
    // tx is still alive and sends nothing, so the limit has to end this wait.
    co_return co_await sel.wait_for(30ms);
  }());
  EXPECT_FALSE(woke);
}

}  // namespace
