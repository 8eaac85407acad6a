/*
 * Runs the session writer on the viewer end of a real connection and checks what the host end
 * receives, in which order, and what happens to the queues once the writer has ended. Starting a
 * session moves the viewer's writer out of the pair, so a test can start only one. Where the order
 * of sending matters before the writer's first turn, the test queues from the viewer's strand;
 * elsewhere it queues while the writer may already be running.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "secure_pair.hpp"
#include "tervalo/core/session_handle.hpp"
#include "tervalo/rt/runtime.hpp"

using namespace std::chrono_literals;
using namespace tervalo;
using namespace tervalo::core;
namespace msg = tervalo::proto::session;

namespace {

// Everything one reader gets until the stream fails, and how it failed.
struct Received {
  std::vector<proto::SessionMsg> messages;
  // Starts as Closed only to have a value; read_until_error replaces it. A Received{} returned
  // after a timeout still says Closed, so host_reads_everything reports the timeout itself.
  proto::WireError end = proto::WireError::closed();
};

// Returns only when recv fails, so the writer has to end first. The reader is held by reference
// and must outlive the coroutine.
asio::awaitable<Received> read_until_error(proto::SecureReader& reader) {
  Received r;
  for (;;) {
    auto m = co_await reader.recv();
    if (!m) {
      r.end = m.error();
      co_return r;
    }
    r.messages.push_back(std::move(*m));
  }
}

// Returns fewer than `n` messages if the stream fails first, so the comparison in the test fails
// instead of waiting on.
asio::awaitable<std::vector<proto::SessionMsg>> read_n(proto::SecureReader& reader, std::size_t n) {
  std::vector<proto::SessionMsg> out;
  while (out.size() < n) {
    auto m = co_await reader.recv();
    if (!m) break;
    out.push_back(std::move(*m));
  }
  co_return out;
}

proto::SessionMsg frame(std::uint64_t seq) {
  msg::Frame f;
  f.frame.seq = seq;
  return f;
}

// Each chunk carries 16 bytes, so offsets 0 and 16 follow on from one another.
proto::SessionMsg chunk(std::uint64_t offset) { return msg::FileChunk{7, offset, proto::Bytes(16, 0x5A)}; }

class SessionWriterTest : public ::testing::Test {
 protected:
  // Declared before `pair`, whose sockets use its context and so must be destroyed first. The
  // member does not hide the namespace in rt::spawn, because a name before :: is looked up only
  // among namespaces and types.
  rt::Runtime rt{4};
  test_support::SecurePair pair = test_support::make_secure_pair(rt.context());

  // Runs `body` on the viewer socket's strand, where the writer lives: it cannot take anything
  // until `body` has finished queueing.
  template <typename F>
  auto on_viewer_strand(F body) {
    return rt.block_on(rt::spawn(pair.viewer.strand(), std::move(body)).join());
  }

  Received host_reads_everything() {
    auto t = rt::spawn(pair.host.strand(), read_until_error(*pair.host.reader));
    // The limit turns a stream that never ends into a failed test instead of a hang.
    auto r = rt.block_on(t.join_for(10s));
    EXPECT_TRUE(r.has_value()) << "peer never saw the end of the stream";
    // The outer check is for a reader that ended in time, the inner one for a result it produced.
    return r && *r ? std::move(**r) : Received{};
  }
};

TEST_F(SessionWriterTest, CommandsGoFirstThenFramesThenFileData) {
  auto handle = on_viewer_strand([this]() -> asio::awaitable<SessionHandle> {
    SessionHandle h = spawn_session(std::move(*pair.viewer.writer));
    // Queued in mixed order on purpose: chunk, frame, chunk, frame, chat. The bounded queues have
    // room for these (2 of 2 slots and 2 of 4), so try_send succeeds before the writer has taken
    // anything.
    EXPECT_TRUE(h.file_data.try_send(chunk(0)));
    EXPECT_TRUE(h.frame_queue.try_send(frame(1)));
    EXPECT_TRUE(h.file_data.try_send(chunk(16)));
    EXPECT_TRUE(h.frame_queue.try_send(frame(2)));
    EXPECT_TRUE(h.queue(msg::Chat{"hola"}));
    co_return h;
  });
  ASSERT_TRUE(handle);
  // Stops after exactly five messages, which leaves the reader free for host_reads_everything
  // below.
  auto first = rt.block_on(rt::spawn(pair.host.strand(), read_n(*pair.host.reader, 5)).join());
  ASSERT_TRUE(first);
  std::vector<proto::SessionMsg> expected{msg::Chat{"hola"}, frame(1), frame(2), chunk(0), chunk(16)};
  EXPECT_EQ(*first, expected);
  handle->stop();
  auto rest = host_reads_everything();
  EXPECT_TRUE(rest.messages.empty());
  EXPECT_EQ(rest.end.kind(), proto::WireError::Kind::Closed);
}

TEST_F(SessionWriterTest, ByeThenStopIsTheLastMessageAndPendingFramesAreDropped) {
  std::atomic<int> waiting_sender_result{-1};
  auto handle = on_viewer_strand([this]() -> asio::awaitable<SessionHandle> {
    SessionHandle h = spawn_session(std::move(*pair.viewer.writer));
    // The two frames fill both slots. They are never sent, because the writer finds Bye and then
    // Stop on `commands` before it looks at this queue.
    h.frame_queue.try_send(frame(1));
    h.frame_queue.try_send(frame(2));
    h.queue(msg::Bye{"fin"});
    h.stop();
    h.queue(msg::Chat{"tarde"});  // behind Stop: never sent
    co_return h;
  });
  ASSERT_TRUE(handle);
  // The pump's own copy of the sender either waits for a slot or finds the queue already closed;
  // both give false and so 0. The initial -1 would mean that the send never returned.
  auto pump = rt.spawn([frames = handle->frame_queue, &waiting_sender_result]() mutable -> asio::awaitable<void> {
    bool sent = co_await frames.send(frame(3));
    waiting_sender_result = sent ? 1 : 0;
  });
  auto got = host_reads_everything();
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(got.messages[0], proto::SessionMsg(msg::Bye{"fin"}));
  EXPECT_EQ(got.end.kind(), proto::WireError::Kind::Closed);

  EXPECT_TRUE(rt.block_on(handle->join_writer(5s)));
  EXPECT_TRUE(rt.block_on(pump.join_for(5s)).has_value());
  EXPECT_EQ(waiting_sender_result, 0);  // a producer waiting for a slot is released with failure
  EXPECT_FALSE(handle->queue(msg::Chat{"después"}));
  EXPECT_FALSE(rt.block_on(queue_file_data(handle->file_data, chunk(0))));
  handle->stop();  // harmless once ended
}

TEST_F(SessionWriterTest, DroppingEveryCommandsSenderEndsTheWriterLikeStop) {
  auto handle = rt.block_on([this]() -> asio::awaitable<SessionHandle> {
    co_return spawn_session(std::move(*pair.viewer.writer));
  }());
  handle.queue(msg::Chat{"uno"});
  // Keeps a frame sender alive, so that losing the commands sender is the only reason for the
  // writer to end.
  auto frames = handle.frame_queue;
  // Drops the last sender on `commands`. The message queued before it still arrives, because the
  // queue counts as closed only once it is drained.
  handle.commands.reset();
  auto got = host_reads_everything();
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(got.end.kind(), proto::WireError::Kind::Closed);
  EXPECT_TRUE(rt.block_on(handle.join_writer(5s)));
  EXPECT_FALSE(frames.try_send(frame(1)));
}

TEST_F(SessionWriterTest, WriterKeepsServingCommandsWhenBoundedQueuesAreGone) {
  auto handle = rt.block_on([this]() -> asio::awaitable<SessionHandle> {
    co_return spawn_session(std::move(*pair.viewer.writer));
  }());
  handle.frame_queue.reset();
  handle.file_data.reset();
  // Gives the writer time to notice both closed queues and wait again, so the next message has to
  // wake it with only `commands` still open.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(handle.queue(msg::Chat{"a"}));
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(handle.queue(msg::Chat{"b"}));
  handle.stop();
  auto got = host_reads_everything();
  std::vector<proto::SessionMsg> expected{msg::Chat{"a"}, msg::Chat{"b"}};
  EXPECT_EQ(got.messages, expected);
}

TEST_F(SessionWriterTest, BrokenConnectionEndsTheWriterAndReleasesAWaitingFrameSender) {
  auto handle = rt.block_on([this]() -> asio::awaitable<SessionHandle> {
    co_return spawn_session(std::move(*pair.viewer.writer));
  }());
  // The peer goes away entirely; sends soon fail with a reset.
  rt.block_on(rt::spawn(pair.host.strand(), [this]() -> asio::awaitable<void> {
                std::error_code ignored;
                pair.host.socket->close(ignored);
                co_return;
              }).join());
  bool ended = false;
  // The first sends can succeed because the system buffers them, and the failure shows only after
  // the peer's reset arrives. Each round queues 4 KiB more and gives the writer 1 ms to end, for
  // at most 2000 rounds.
  for (int i = 0; i < 2000 && !ended; ++i) {
    handle.queue(msg::Chat{std::string(4096, 'x')});
    ended = rt.block_on(handle.writer.join_for(1ms)).has_value();
  }
  ASSERT_TRUE(ended);
  EXPECT_FALSE(handle.queue(msg::Chat{"y"}));
  // Returns false at once instead of waiting for a slot that nobody will free.
  EXPECT_FALSE(rt.block_on(handle.frame_queue.send(frame(1))));
}

TEST_F(SessionWriterTest, PeerThatNeverReadsIsCutOffAfterTheGracePeriod) {
  auto handle = rt.block_on([this]() -> asio::awaitable<SessionHandle> {
    co_return spawn_session(std::move(*pair.viewer.writer));
  }());
  // Far more than the socket buffers hold; the host side never reads.
  for (int i = 0; i < 64; ++i) handle.queue(msg::Chat{std::string(256 * 1024, 'z')});
  // Neither this nor the Stop is reached: the writer is stuck in a send, with 64 messages of 256
  // KiB, 16 MiB in all, queued ahead.
  handle.queue(msg::Bye{""});
  handle.stop();
  EXPECT_FALSE(rt.block_on(handle.join_writer(200ms)));
  // Holds without further waiting, because join_writer returns only after the aborted task has
  // finished.
  EXPECT_TRUE(handle.writer.is_finished());
  EXPECT_FALSE(handle.queue(msg::Chat{"x"}));
  // Both directions are shut: this side's own reading loop ends as well.
  auto reader = rt::spawn(pair.viewer.strand(), [this]() -> asio::awaitable<bool> {
    // The host has neither sent anything nor closed its socket, so only the shutdown of this
    // side's receiving direction can end the read.
    auto m = co_await pair.viewer.reader->recv();
    co_return !m.has_value();
  });
  auto r = rt.block_on(reader.join_for(5s));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(**r);
}

}  // namespace
