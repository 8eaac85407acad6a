/*
 * Wires a session together and ends it: spawn_session gives the sending ends of the queues to the
 * handle and the receiving ends to the writer task. Both sides share a WriterControl, through
 * which join_writer tells a stuck writer to cut the connection.
 */
#include "tervalo/core/session_handle.hpp"

#include <utility>

#include "session_writer.hpp"
#include "writer_control.hpp"

namespace tervalo::core {

SessionHandle spawn_session(proto::SecureWriter writer) {
  auto [commands_tx, commands_rx] = rt::unbounded_channel<SessionCommand>();
  auto [frames_tx, frames_rx] = rt::bounded_channel<proto::SessionMsg>(FRAME_QUEUE_CAPACITY);
  auto [files_tx, files_rx] = rt::bounded_channel<proto::SessionMsg>(FILE_DATA_CAPACITY);
  auto control = std::make_shared<detail::WriterControl>();
  // Taken before `writer` is moved into the coroutine below.
  auto ex = writer.socket().get_executor();

  SessionHandle handle;
  handle.commands = std::move(commands_tx);
  handle.frame_queue = std::move(frames_tx);
  handle.file_data = std::move(files_tx);
  handle.control_ = control;
  handle.writer = rt::spawn(ex, session_writer(std::move(writer), std::move(commands_rx), std::move(frames_rx),
                                               std::move(files_rx), std::move(control)));
  return handle;
}

bool SessionHandle::queue(SessionCommand command) { return commands.send(std::move(command)); }

void SessionHandle::stop() { commands.send(Stop{}); }

asio::awaitable<bool> SessionHandle::join_writer(rt::Clock::duration grace) {
  // A handle without a writer task counts as ended.
  if (!writer.valid()) co_return true;
  auto ended = co_await writer.join_for(grace);
  if (ended) co_return true;
  // Set before the abort: the writer reads it while it finishes, to choose between closing both
  // directions and only its own.
  if (control_) control_->forced = true;
  writer.abort();
  // Waits again, without a limit, for the aborted writer to finish its cleanup, so the queues are
  // closed and the socket is shut down by the time this returns false.
  co_await writer.join();
  co_return false;
}

asio::awaitable<bool> queue_file_data(rt::BoundedSender<proto::SessionMsg>& file_data, proto::SessionMsg msg) {
  co_return co_await file_data.send(std::move(msg));
}

}  // namespace tervalo::core
