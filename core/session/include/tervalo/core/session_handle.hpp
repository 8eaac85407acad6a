#pragma once

// One session's way to the peer: three queues drained by one writer task, which alone owns the
// SecureWriter, so the secure channel numbers frames in the order they leave.
//
//   commands     unbounded   short messages and Stop; never waits
//   frame_queue  2 slots     the frame pump's Frame messages
//   file_data    4 slots     what outgoing transfers produce, in order
//
// The writer always takes from `commands` first, then `frame_queue`, then `file_data`.

#include <chrono>
#include <cstddef>
#include <memory>
#include <variant>

#include <asio/awaitable.hpp>

#include "tervalo/proto/secure_channel.hpp"
#include "tervalo/proto/session_msg.hpp"
#include "tervalo/rt/channel.hpp"
#include "tervalo/rt/task.hpp"
#include "tervalo/rt/time.hpp"

namespace tervalo::core {

inline constexpr std::size_t FRAME_QUEUE_CAPACITY = 2;
inline constexpr std::size_t FILE_DATA_CAPACITY = 4;

// Ends the writer after everything queued on `commands` before it; never reaches the peer.
struct Stop {
  bool operator==(const Stop&) const = default;
};

using SessionCommand = std::variant<proto::SessionMsg, Stop>;

namespace detail {
struct WriterControl;
}

class SessionHandle {
 public:
  rt::Sender<SessionCommand> commands;
  rt::BoundedSender<proto::SessionMsg> frame_queue;
  rt::BoundedSender<proto::SessionMsg> file_data;
  rt::Task<void> writer;

  // Queues on `commands` without waiting; false (the command dropped) once the writer has ended.
  // Takes a SessionMsg or any of its variants as well.
  bool queue(SessionCommand command);
  // Queues Stop the same way.
  void stop();

  // Waits for the writer to end, at most `grace`. A writer still stuck after that (a peer that
  // reads nothing holds its send forever) is aborted and the socket is shut down in both
  // directions. True when the writer ended within `grace`.
  asio::awaitable<bool> join_writer(rt::Clock::duration grace);

 private:
  friend SessionHandle spawn_session(proto::SecureWriter writer);
  std::shared_ptr<detail::WriterControl> control_;
};

// Creates the three queues and starts the writer on the socket's executor (the connection's
// strand); returns at once.
SessionHandle spawn_session(proto::SecureWriter writer);

// Waits, without a time limit, for one of the 4 slots of `file_data` and queues `msg`; false
// (the message dropped) once the writer has ended.
asio::awaitable<bool> queue_file_data(rt::BoundedSender<proto::SessionMsg>& file_data, proto::SessionMsg msg);

}  // namespace tervalo::core
