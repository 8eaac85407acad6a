/*
 * Lets a test run whole transfers between two sides in one process. upload() starts the sending
 * task on one side; its messages cross the channel to the other side's read_loop, which calls the
 * registry and queues the answer back. What the registries report lands in each side's EventLog,
 * where the test thread waits for the end event. Tests can also drop offers, count chunks and look
 * at committed batches. The destructor takes the pieces down in a fixed order, because tasks hold
 * references into the harness.
 */
#pragma once

// A viewer and a host over one real loopback connection: two sealed channels, two session
// writers, and on each side a small reading loop that hands file messages to that side's
// TransferRegistry the way the session loops do (on the blocking pool, one at a time).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "../../session/tests/secure_pair.hpp"
#include "temp_dir.hpp"
#include "tervalo/core/file_send.hpp"
#include "tervalo/core/session_handle.hpp"
#include "tervalo/core/transfer_registry.hpp"
#include "tervalo/rt/runtime.hpp"

namespace tervalo::core {

// Readable FileEvents in test failures.
inline void PrintTo(const FileEvent& e, std::ostream* os) {
  std::visit(
      [os](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The choice has to be made at compile time: each kind of event has other fields, and a
        // plain if would need v.done to exist in Started too.
        if constexpr (std::is_same_v<T, file_event::Started>)
          *os << "Started{" << v.name << ", " << v.size << ", " << v.id << ", " << v.incoming << "}";
        else if constexpr (std::is_same_v<T, file_event::Progress>)
          *os << "Progress{" << v.done << ", " << v.total << ", " << v.id << "}";
        else if constexpr (std::is_same_v<T, file_event::Completed>)
          *os << "Completed{" << v.name << ", " << (v.path ? v.path->string() : "-") << ", " << v.id << "}";
        else
          *os << "Failed{" << v.name << ", " << v.error << ", " << v.id << "}";
      },
      e);
}

}  // namespace tervalo::core

namespace tervalo::core::test_support {

using namespace std::chrono_literals;

// Filled by registry callbacks on the runtime's threads and read by the test thread, hence the
// mutex.
class EventLog {
 public:
  void add(const FileEvent& e) {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
  }
  // Returns copies, so the result stays valid while more events are added.
  std::vector<FileEvent> of(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    std::vector<FileEvent> out;
    for (const auto& e : events_)
      if (file_event_id(e) == id) out.push_back(e);
    return out;
  }
  // The last event of `id` once it is Completed or Failed, waiting up to `limit` for it.
  std::optional<FileEvent> wait_end(std::uint32_t id, std::chrono::milliseconds limit = 10s) {
    // Polls every 2 ms. The lock is taken inside of(), so it must not be held here: std::mutex
    // cannot be locked twice by one thread. Gives nullopt when the limit passes without an end
    // event.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto evs = of(id);
      if (!evs.empty() && (std::holds_alternative<file_event::Completed>(evs.back()) ||
                           std::holds_alternative<file_event::Failed>(evs.back())))
        return evs.back();
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::vector<FileEvent> events_;
};

// What belongs to one end of the connection. The event callback and the reading loop keep
// references to it, so it must stay in place until both have stopped.
struct Side {
  TempDir downloads;
  TempDir batches;
  EventLog events;
  std::shared_ptr<TransferRegistry> registry;
  std::optional<SessionHandle> handle;
  rt::Task<void> loop;
  // Set by the test thread while the loop runs. Offers are then dropped with no answer, so that a
  // test can let the limit pass or answer by itself.
  std::atomic<bool> ignore_offers{false};
  std::atomic<int> chunks_received{0};
  std::mutex committed_mutex;
  std::vector<std::vector<std::filesystem::path>> committed;  // file lists handed over at ClipPasteCommit

  // Only valid after setup() has filled in the handle.
  SendContext context(rt::BlockingPool& pool) { return {registry, SessionQueues::of(*handle), &pool}; }
};

class TransferHarness {
 public:
  // Tests that wait for the limit to pass give a short one.
  explicit TransferHarness(rt::Clock::duration answer_timeout = OFFER_ANSWER_TIMEOUT) {
    setup(viewer, pair.viewer, proto::Side::Viewer, answer_timeout);
    setup(host, pair.host, proto::Side::Host, answer_timeout);
  }
  ~TransferHarness() {
    // Both writers are stopped and given up to two seconds before a loop is aborted, so messages
    // already queued can still go out. The registries fail their open transfers only once the
    // loops, which call them, have been joined.
    for (Side* s : {&viewer, &host}) {
      s->handle->stop();
      rt.block_on(s->handle->join_writer(2s));
    }
    for (Side* s : {&viewer, &host}) {
      s->loop.abort();
      rt.block_on(s->loop.join_for(2s));
      s->registry->fail_all_transfers();
    }
    // Transfer tasks still waiting are dropped with the runtime, before the sides go.
    rt.stop();
  }

  rt::Task<void> upload(Side& from, std::uint32_t id, const std::filesystem::path& path) {
    return spawn_upload(rt.executor(), from.context(rt.blocking()), id, path);
  }

  // Declared first, so the channels and both sides are built on a running runtime.
  rt::Runtime rt{4, 2};
  SecurePair pair = make_secure_pair(rt.context());
  Side viewer;
  Side host;

 private:
  void setup(Side& side, SecureEnd& end, proto::Side which, rt::Clock::duration answer_timeout) {
    TransferRegistry::Options o;
    o.side = which;
    o.download_dir = side.downloads.path() / "Descargas";
    // Holds a reference to the log inside this Side, not a copy.
    o.on_event = [&side](const FileEvent& e) { side.events.add(e); };
    o.batch_root = side.batches.path() / "tervalo-portapapeles";
    o.answer_timeout = answer_timeout;
    side.registry = std::make_shared<TransferRegistry>(std::move(o));
    // The writer is started on the strand of its channel, and this thread waits for the handle.
    // The loop started below uses the handle for its answers, so it must be there first.
    side.handle = rt.block_on(rt::spawn(end.strand(), [&end]() -> asio::awaitable<SessionHandle> {
                                co_return spawn_session(std::move(*end.writer));
                              }).join())
                      .value();
    side.loop = rt::spawn(end.strand(), read_loop(side, *end.reader, rt.blocking()));
  }

  // Handles one message to its end before it reads the next, so a chunk cannot overtake the offer
  // it belongs to. The parameters are references into the harness, which joins this loop before
  // they go.
  static asio::awaitable<void> read_loop(Side& side, proto::SecureReader& reader, rt::BlockingPool& pool) {
    namespace m = proto::session;
    auto& reg = *side.registry;
    for (;;) {
      auto got = co_await reader.recv();
      // A failed read, such as a closed connection, ends the loop.
      if (!got) co_return;
      proto::SessionMsg message = std::move(*got);
      if (auto* offer = std::get_if<m::FileOffer>(&message)) {
        if (side.ignore_offers) continue;
        // Capturing by reference works because this frame, with the message in it, is suspended
        // until the call on the pool has returned.
        auto answer = co_await rt::run_blocking(pool, [&] { return reg.begin_incoming(*offer); });
        side.handle->queue(std::move(answer));
      } else if (auto* chunk = std::get_if<m::FileChunk>(&message)) {
        // Counted on arrival, before the registry sees it, so chunks it refuses count as well.
        ++side.chunks_received;
        auto answer = co_await rt::run_blocking(pool, [&] { return reg.write_chunk(*chunk); });
        if (answer) side.handle->queue(std::move(*answer));
      } else if (auto* done = std::get_if<m::FileDone>(&message)) {
        co_await rt::run_blocking(pool, [&] { reg.finish_incoming(*done); });
      } else if (auto* accept = std::get_if<m::FileAccept>(&message)) {
        reg.accept_outgoing(accept->id);
      } else if (auto* rej = std::get_if<m::FileReject>(&message)) {
        co_await rt::run_blocking(pool, [&] { reg.peer_rejected(rej->id, rej->reason); });
      } else if (auto* cancel = std::get_if<m::FileCancel>(&message)) {
        co_await rt::run_blocking(pool, [&] { reg.cancel_transfer(cancel->id); });
      } else if (auto* begin = std::get_if<m::ClipPasteBegin>(&message)) {
        co_await rt::run_blocking(pool, [&] { reg.clip_batch_folder(begin->token); });
      } else if (auto* file = std::get_if<m::ClipPasteFile>(&message)) {
        auto answer = co_await rt::run_blocking(pool, [&] { return reg.begin_batch_file(*file); });
        side.handle->queue(std::move(answer));
      } else if (auto* commit = std::get_if<m::ClipPasteCommit>(&message)) {
        // The list is taken before the lock, which then covers only the push. An empty list is
        // recorded too, so a commit always leaves a trace.
        auto files = reg.take_batch_files(commit->token);
        std::lock_guard lock(side.committed_mutex);
        side.committed.push_back(std::move(files));
      }
    }
  }
};

}  // namespace tervalo::core::test_support
