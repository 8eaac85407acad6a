#include "tervalo/core/host_session.hpp"

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "running_session.hpp"
#include "tervalo/core/clipboard_watcher.hpp"
#include "tervalo/core/frame_pump.hpp"
#include "tervalo/core/host_log.hpp"
#include "tervalo/core/host_session_entry.hpp"
#include "tervalo/core/read_end_reason.hpp"
#include "tervalo/core/session_handle.hpp"
#include "tervalo/proto/debug.hpp"
#include "tervalo/proto/read_within.hpp"
#include "tervalo/proto/secure_channel.hpp"
#include "tervalo/rt/blocking.hpp"
#include "tervalo/rt/oneshot.hpp"
#include "tervalo/rt/task.hpp"
#include "tervalo/rt/time.hpp"

namespace tervalo::core {

namespace {

namespace msg = proto::session;
using detail::RunningSession;

HostHandshakeContext handshake_context(const std::shared_ptr<HostShared>& shared, std::string from,
                                       std::chrono::milliseconds read_timeout) {
  // The lambdas share ownership of HostShared; config_snapshot is called anew for each round of
  // the handshake.
  return HostHandshakeContext{
      [shared] { return shared->config_snapshot(); }, shared->auth_failures(),
      [shared](std::string viewer, std::string origin, proto::AuthFailReason reason) {
        shared->emit(host_event::AuthFailed{std::move(viewer), std::move(origin), reason});
      },
      std::move(from), read_timeout};
}

// Asks the person at the host; false for a refusal, a dropped reply or no answer in time.
asio::awaitable<bool> approved(HostShared& shared, std::uint64_t session, const HostHandshakeSuccess& handshake,
                               const std::string& from, std::chrono::milliseconds limit) {
  auto [reply, answer] = rt::oneshot<bool>();
  shared.emit(host_event::ApprovalRequest{session, handshake.viewer_name, from, handshake.keys.sas_text, std::move(reply)});
  auto waited = co_await rt::with_timeout(limit, answer.recv());
  // Three layers: no answer within the limit, a reply end dropped unanswered, and the answer
  // itself.
  co_return waited && *waited && **waited;
}

// What a started session set going, undone once, in this order, by whichever of its ends comes:
// the closing sequence or the abort of its task. Shared with the blocking job that runs it, so an
// abort during that job cannot pull it from under it.
struct StartedSession {
  std::shared_ptr<HostShared> shared;
  std::uint64_t id = 0;
  std::shared_ptr<HostSessionState> state;
  std::shared_ptr<TransferRegistry> registry;
  std::vector<rt::Task<void>> tasks;
  std::optional<InputSender> input;
  std::atomic<bool> undone{false};

  void undo() {
    // The exchange lets one caller through even if the closing job and the guard's destructor run
    // at the same time.
    if (undone.exchange(true)) return;
    // Set before the notification, so a frame pump woken from its wait sees the flag and ends.
    state->stopped = true;
    state->frame_ack.notify_one();
    for (auto& task : tasks) task.abort();
    // ReleaseAll is sent before the sender is dropped; resetting first would leave nothing to send
    // it through.
    if (input) {
      (void)input->send(proto::input::ReleaseAll{});
      input.reset();
    }
    registry->fail_all_transfers();
    shared->remove_session(id);
  }
};

// Undoes a started session when its task is aborted (the closing sequence has undone it otherwise).
class UndoWhenDropped {
 public:
  explicit UndoWhenDropped(std::shared_ptr<StartedSession> started) : started_(std::move(started)) {}
  UndoWhenDropped(const UndoWhenDropped&) = delete;
  UndoWhenDropped& operator=(const UndoWhenDropped&) = delete;
  ~UndoWhenDropped() { started_->undo(); }

 private:
  std::shared_ptr<StartedSession> started_;
};

// The message loop: reads until an end reason comes.
asio::awaitable<std::string> serve_viewer(RunningSession& session, proto::SecureReader& reader,
                                          std::chrono::milliseconds silence_limit) {
  for (;;) {
    auto read = reader.recv();
    // The limit applies to each read separately, so a message from the viewer starts it afresh.
    auto received = co_await proto::read_within(silence_limit, std::move(read));
    if (!received) co_return read_end_reason(received.error(), "Sin respuesta del técnico", "El técnico se ha desconectado");
    auto ended = co_await detail::handle_viewer_message(session, std::move(*received));
    if (ended) co_return std::move(*ended);
    // Looked at only after a message was handled, so a closed queue does not interrupt a read that
    // is still waiting.
    if (session.handle.commands.is_closed()) co_return "Sesión cerrada";
  }
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> host_session(std::shared_ptr<HostShared> shared,
                                                               std::shared_ptr<asio::ip::tcp::socket> socket,
                                                               std::string from, HostSessionTimings timings) {
  const auto context = handshake_context(shared, from, timings.handshake_read);
  auto handshake = co_await host_handshake(*socket, context);
  if (!handshake) co_return std::unexpected(std::move(handshake.error()));

  const std::uint64_t id = shared->take_session_id();
  auto [writer, reader] = proto::split_secure(socket, handshake->keys, proto::Side::Host);
  SessionHandle handle = spawn_session(std::move(writer));

  if (handshake->auth == proto::AuthKind::Approval) {
    const bool accepted = co_await approved(*shared, id, *handshake, from, timings.approval);
    if (!accepted) {
      handle.queue(proto::SessionMsg(msg::Rejected{}));
      handle.stop();
      (void)co_await handle.join_writer(timings.close_grace);
      co_return std::expected<void, std::string>{};
    }
  }

  handle.queue(proto::SessionMsg(msg::Accepted{}));
  const HostConfig config = shared->config_snapshot();
  const proto::Permissions permissions{config.allow.input, config.allow.clipboard, config.allow.files};

  const auto platform = shared->platform();
  auto list_job = [platform] { return platform->screen_backend.lock()->list_displays(); };
  std::expected<std::vector<proto::DisplayInfo>, std::string> displays = std::unexpected(std::string());
  try {
    displays = co_await rt::run_blocking(shared->blocking(), std::move(list_job));
  } catch (const std::exception& e) {
    displays = std::unexpected(std::string(e.what()));
  }
  if (!displays) co_return std::unexpected(std::move(displays.error()));
  const std::uint8_t current = primary_display_index(*displays);
  handle.queue(proto::SessionMsg(msg::HostInfo{{config.hostname, platform->os_text, *displays, current, permissions}}));

  const auto executor = socket->get_executor();
  auto registry = std::make_shared<TransferRegistry>(TransferRegistry::Options{
      proto::Side::Host, config.download_dir,
      [events = shared, id](const FileEvent& event) { events->emit(host_event::File{id, event}); }, {},
      timings.offer_answer});
  auto closed_by_host = std::make_shared<std::atomic<bool>>(false);
  shared->add_session(HostSessionEntry{handle.commands, handle.frame_queue, handle.file_data, registry, closed_by_host,
                                       id, executor});
  shared->emit(host_event::SessionStarted{id, handshake->viewer_name, from, handshake->auth});
  host_log()->info("sesión iniciada session={} viewer={} from={} auth={}", id, handshake->viewer_name, from,
                   proto::debug_string(handshake->auth));

  auto state = std::make_shared<HostSessionState>(*displays, current, config.fps, config.jpeg_quality);
  auto started = std::make_shared<StartedSession>();
  started->shared = shared;
  started->id = id;
  started->state = state;
  started->registry = registry;
  started->tasks.push_back(rt::spawn(executor, frame_pump(platform, shared->blocking(), state, handle.frame_queue,
                                                          FramePumpTimings{timings.ack_wait, timings.capture_retry})));
  if (permissions.clipboard) {
    started->tasks.push_back(rt::spawn(executor, clipboard_watcher(platform, shared->blocking(), state,
                                                                   handle.commands, timings.clipboard_poll)));
  }
  if (permissions.input) started->input.emplace(spawn_input_thread(platform, state, shared->blocking()));
  RunningSession session{shared, id, handle, permissions, state, registry, executor,
                         started->input ? &*started->input : nullptr};
  const UndoWhenDropped on_abort(started);  // the abort path; a no-op after the closing sequence

  std::string reason = co_await serve_viewer(session, reader, timings.viewer_silence);

  // Closing, in this order whatever the reason.
  if (*closed_by_host) reason = "Has cerrado la sesión desde este equipo";
  // The transfers' part files are removed on the blocking pool, not on this worker.
  auto undo = [started] { started->undo(); };
  co_await rt::run_blocking(shared->blocking(), std::move(undo));
  handle.queue(proto::SessionMsg(msg::Bye{}));
  handle.stop();
  (void)co_await handle.join_writer(timings.close_grace);
  host_log()->info("sesión terminada session={} reason={}", id, reason);
  shared->emit(host_event::SessionEnded{id, reason});
  co_return std::expected<void, std::string>{};
}

}  // namespace tervalo::core
