#include <variant>

#include "tervalo/core/chat_text.hpp"
#include "tervalo/core/utf8_prefix.hpp"
#include "tervalo/core/viewer_log.hpp"
#include "tervalo/core/viewer_loops.hpp"
#include "tervalo/proto/read_within.hpp"
#include "tervalo/core/peer_transfer.hpp"
#include "tervalo/core/read_end_reason.hpp"
#include "tervalo/core/viewer_transfers.hpp"

namespace tervalo::core {

namespace {

namespace msg = proto::session;

// The reason that ends the session, or none to read on.
using Outcome = std::optional<std::string>;

constexpr const char* kViewerClosed = "Visor cerrado";

Outcome sent(bool delivered) { return delivered ? Outcome{} : Outcome{kViewerClosed}; }

// One message from the host; every SessionMsg has its case here.
struct Dispatch {
  // Refers to the loop's own variable, so the count survives although a new Dispatch is made for
  // each message.
  std::uint64_t& frames;
  rt::Sender<SessionCommand>& commands;
  TransferRegistry& registry;
  ViewerEventSender& events;
  rt::BlockingPool& pool;

  asio::awaitable<Outcome> operator()(msg::Frame m) {
    ++frames;
    co_return sent(events.send(viewer_event::Frame{std::move(m.frame)}));
  }
  asio::awaitable<Outcome> operator()(msg::Clipboard m) {
    co_return sent(events.send(viewer_event::Clipboard{std::move(m.text)}));
  }
  // The window keeps no more of a chat than the host side does of one it receives.
  asio::awaitable<Outcome> operator()(msg::Chat m) {
    co_return sent(events.send(viewer_event::Chat{utf8_prefix(m.text, CHAT_MAX_CHARS)}));
  }
  asio::awaitable<Outcome> operator()(msg::DirListing m) {
    co_return sent(
        events.send(viewer_event::DirListing{m.req, std::move(m.path), std::move(m.entries), std::move(m.error)}));
  }
  asio::awaitable<Outcome> operator()(msg::Ping m) {
    commands.send(proto::SessionMsg{msg::Pong{m.t}});
    co_return Outcome{};
  }
  asio::awaitable<Outcome> operator()(msg::Bye m) {
    co_return m.reason.empty() ? std::string("El equipo remoto ha cerrado la sesión") : std::move(m.reason);
  }
  template <PeerTransferMsg M>
  asio::awaitable<Outcome> operator()(M m) {
    auto answer = co_await apply_peer_transfer(pool, registry, std::move(m));
    if (answer) commands.send(std::move(*answer));
    co_return Outcome{};
  }
  // What only a viewer sends, or answers nothing here.
  template <class M>
    requires OneOf<M, msg::Accepted, msg::Rejected, msg::HostInfo, msg::FrameAck, msg::SelectDisplay,
                   msg::SetQuality, msg::RequestKeyframe, msg::Input, msg::ListDir, msg::FileRequest,
                   msg::ClipPasteBegin, msg::ClipPasteFile, msg::ClipPasteCommit, msg::Pong>
  asio::awaitable<Outcome> operator()(M) {
    co_return Outcome{};
  }
};

}  // namespace

asio::awaitable<void> viewer_receive_loop(proto::SecureReader reader, rt::Sender<SessionCommand> commands,
                                          std::shared_ptr<TransferRegistry> registry, ViewerEventSender events,
                                          rt::BlockingPool& pool, rt::Clock::duration timeout) {
  const auto started = rt::Clock::now();
  std::uint64_t frames = 0;
  std::string reason;
  for (;;) {
    // A dropped handle aborts the loop here: it unwinds without a log line or Closed.
    auto read = reader.recv();
    auto got = co_await proto::read_within(timeout, std::move(read));
    if (!got) {
      reason = read_end_reason(got.error(), "Sin respuesta del equipo remoto", "El equipo remoto ha cerrado la conexión");
      break;
    }
    // Must be a named object that outlives the await below, since the coroutine returned by visit
    // still uses its members.
    Dispatch dispatch{frames, commands, *registry, events, pool};
    auto handled = std::visit(dispatch, std::move(*got));
    if (auto end = co_await std::move(handled)) {
      reason = std::move(*end);
      break;
    }
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(rt::Clock::now() - started);
  // Whole seconds and the remainder are converted apart: 2500000000 ns gives 2 + 0.5 = 2.5.
  const float seconds = static_cast<float>(elapsed.count() / 1000000000) +
                        static_cast<float>(elapsed.count() % 1000000000) / 1e9F;
  viewer_log()->warn("visor: fin de la recepción motivo={} segundos={} frames={}", reason, seconds, frames);
  // Awaited before Closed is sent, because failing a transfer may itself send an event and Closed
  // has to be the last.
  co_await fail_all_transfers(pool, *registry);
  commands.send(Stop{});
  events.send(viewer_event::Closed{std::move(reason)});
}

}  // namespace tervalo::core
