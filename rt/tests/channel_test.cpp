/*
 * Tests the unbounded and bounded channels: order, closing from either end, full queues and
 * aborted waits. Tests that wait run coroutines on a Runtime and collect results with block_on,
 * while those that only try need none. Short sleeps give spawned tasks time to park before the
 * test acts, and where join_for is used its limit turns a lost wake into a failure instead of a
 * hang.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "tervalo/rt/channel.hpp"
#include "tervalo/rt/runtime.hpp"
#include "tervalo/rt/time.hpp"

using namespace std::chrono_literals;
using namespace tervalo::rt;

namespace {

TEST(UnboundedChannel, ItemsQueuedBeforeLastSenderDropsAreAllDelivered) {
  Runtime rt(4);
  auto [tx, rx] = unbounded_channel<int>();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(i));
  // Drops the only sender while items are still queued; an early close would show up below as a
  // short vector.
  tx.reset();
  auto got = rt.block_on([](Receiver<int> rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await rx.recv()) out.push_back(*v);
    co_return out;
  }(std::move(rx)));
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i], i);
}

TEST(UnboundedChannel, ManyProducersOnManyThreadsKeepEachProducersOrder) {
  Runtime rt(4);
  constexpr int kProducers = 8;
  constexpr int kItems = 2000;
  auto [tx, rx] = unbounded_channel<std::pair<int, int>>();
  for (int p = 0; p < kProducers; ++p) {
    rt.spawn([tx = tx, p]() mutable -> asio::awaitable<void> {
        for (int i = 0; i < kItems; ++i) {
          tx.send({p, i});
          // Gives the worker up every 100 items so that the producers interleave.
          if (i % 100 == 0) co_await sleep_for(0ms);
        }
      }).detach();
  }
  // The copies inside the tasks now keep the channel open, and it closes when the last producer
  // ends.
  tx.reset();
  auto counts = rt.block_on([](Receiver<std::pair<int, int>> rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> next(kProducers, 0);
    while (auto v = co_await rx.recv()) {
      // next holds the number due from each producer, so a lost, repeated or reordered item shows
      // here or in the final counts.
      EXPECT_EQ(v->second, next[v->first]) << "producer " << v->first;
      next[v->first] = v->second + 1;
    }
    co_return next;
  }(std::move(rx)));
  for (int n : counts) EXPECT_EQ(n, kItems);
}

TEST(UnboundedChannel, SendFailsOnceReceiverIsGoneAndClosedReceiverDropsItems) {
  auto [tx, rx] = unbounded_channel<int>();
  auto copy = tx;
  EXPECT_TRUE(tx.send(1));
  rx.close();
  // The queued 1 is gone: closing the receiver discards it rather than leaving it to be read.
  EXPECT_EQ(rx.try_recv().error(), RecvError::closed);
  EXPECT_FALSE(tx.send(2));
  EXPECT_FALSE(copy.send(3));
  EXPECT_TRUE(copy.is_closed());
}

TEST(UnboundedChannel, TryRecvTellsEmptyFromClosed) {
  auto [tx, rx] = unbounded_channel<int>();
  EXPECT_EQ(rx.try_recv().error(), RecvError::empty);
  tx.send(7);
  auto copy = tx;
  tx.reset();
  EXPECT_EQ(*rx.try_recv(), 7);
  EXPECT_EQ(rx.try_recv().error(), RecvError::empty);  // `copy` still alive
  copy.reset();
  EXPECT_EQ(rx.try_recv().error(), RecvError::closed);
}

TEST(UnboundedChannel, AbortWhileWaitingTakesNothing) {
  Runtime rt(4);
  auto [tx, rx] = unbounded_channel<int>();
  std::atomic<bool> got_value{false};
  // rx is captured by reference, so it survives the aborted task and can be read below.
  auto task = rt.spawn([&rx, &got_value]() -> asio::awaitable<void> {
    auto v = co_await rx.recv();
    got_value = v.has_value();
  });
  std::this_thread::sleep_for(20ms);
  task.abort();
  auto joined = rt.block_on(task.join());
  ASSERT_FALSE(joined);
  EXPECT_TRUE(joined.error().aborted());
  EXPECT_FALSE(got_value);
  // The queue still works for the next consumer.
  tx.send(5);
  EXPECT_EQ(*rx.try_recv(), 5);
}

TEST(BoundedChannel, SenderWaitsForAFreeSlot) {
  Runtime rt(4);
  auto [tx, rx] = bounded_channel<int>(2);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  int kept = 3;
  EXPECT_EQ(tx.try_send(std::move(kept)).error(), TrySendError::full);
  EXPECT_EQ(kept, 3);  // not moved from when refused

  auto sender = rt.spawn([tx = tx]() mutable -> asio::awaitable<bool> { co_return co_await tx.send(3); });
  EXPECT_FALSE(rt.block_on(sender.join_for(50ms)).has_value());  // still waiting
  // Frees one of the two slots, so the waiting send can finish and 3 lands behind 2.
  EXPECT_EQ(*rx.try_recv(), 1);
  auto sent = rt.block_on(sender.join_for(5s));
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(**sent);
  EXPECT_EQ(*rx.try_recv(), 2);
  EXPECT_EQ(*rx.try_recv(), 3);
}

TEST(BoundedChannel, WaitingSendersFailWhenReceiverCloses) {
  Runtime rt(4);
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.try_send(0));
  std::vector<Task<bool>> senders;
  for (int i = 0; i < 3; ++i)
    senders.push_back(rt.spawn([tx = tx, i]() mutable -> asio::awaitable<bool> { co_return co_await tx.send(i); }));
  std::this_thread::sleep_for(20ms);
  rx.close();
  for (auto& s : senders) {
    // r tells whether the join came in time; **r is the send's own result, false once the receiver
    // is closed.
    auto r = rt.block_on(s.join_for(5s));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(**r);
  }
}

TEST(BoundedChannel, ManySendersThroughOneSlotDeliverEverything) {
  Runtime rt(4);
  constexpr int kSenders = 6;
  constexpr int kItems = 300;
  // A single slot makes the six senders compete for it; 6 * 300 = 1800 items must arrive.
  auto [tx, rx] = bounded_channel<int>(1);
  for (int s = 0; s < kSenders; ++s) {
    rt.spawn([tx = tx]() mutable -> asio::awaitable<void> {
        for (int i = 0; i < kItems; ++i) co_await tx.send(i);
      }).detach();
  }
  tx.reset();
  auto total = rt.block_on([](Receiver<int> rx) -> asio::awaitable<int> {
    int n = 0;
    while (co_await rx.recv()) ++n;
    co_return n;
  }(std::move(rx)));
  EXPECT_EQ(total, kSenders * kItems);
}

TEST(BoundedChannel, AbortedSenderQueuesNothingAndLeavesItsTurnToOthers) {
  Runtime rt(4);
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.try_send(0));
  auto doomed = rt.spawn([tx = tx]() mutable -> asio::awaitable<bool> { co_return co_await tx.send(1); });
  auto patient = rt.spawn([tx = tx]() mutable -> asio::awaitable<bool> { co_return co_await tx.send(2); });
  std::this_thread::sleep_for(20ms);
  // Aborted while the slot still holds 0, so when 0 is taken the turn must pass to the other
  // sender, and 1 must not appear.
  doomed.abort();
  EXPECT_TRUE(rt.block_on(doomed.join()).error().aborted());
  EXPECT_EQ(*rx.try_recv(), 0);
  auto r = rt.block_on(patient.join_for(5s));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(**r);
  EXPECT_EQ(*rx.try_recv(), 2);
  // Empty rather than closed, as tx is still alive.
  EXPECT_EQ(rx.try_recv().error(), RecvError::empty);
}

}  // namespace
