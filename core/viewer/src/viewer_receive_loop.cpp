#include <fmt/format.h>

#include "tervalo/core/viewer_log.hpp"
#include "tervalo/core/viewer_loops.hpp"
#include "tervalo/proto/read_within.hpp"
#include "tervalo/core/viewer_transfers.hpp"

namespace tervalo::core {

namespace {

namespace msg = proto::session;

// The reason that ends the session, or none to read on.
using Outcome = std::optional<std::string>;

constexpr const char* kViewerClosed = "Visor cerrado";

Outcome sent(bool delivered) { return delivered ? Outcome{} : Outcome{kViewerClosed}; }

std::string read_failure_reason(const proto::WireError& error) {
  if (error.kind() == proto::WireError::Kind::Closed) return "El equipo remoto ha cerrado la conexión";
  return fmt::format("Conexión perdida ({})", error.display());
}

asio::awaitable<Outcome> dispatch(proto::SessionMsg& m, std::uint64_t& frames, rt::Sender<SessionCommand>& commands,
                                  TransferRegistry& registry, ViewerEventSender& events, rt::BlockingPool& pool) {
  if (auto* f = std::get_if<msg::Frame>(&m)) {
    ++frames;
    co_return sent(events.send(viewer_event::Frame{std::move(f->frame)}));
  }
  if (auto* c = std::get_if<msg::Clipboard>(&m)) co_return sent(events.send(viewer_event::Clipboard{std::move(c->text)}));
  if (auto* c = std::get_if<msg::Chat>(&m)) co_return sent(events.send(viewer_event::Chat{std::move(c->text)}));
  if (auto* d = std::get_if<msg::DirListing>(&m)) {
    co_return sent(events.send(
        viewer_event::DirListing{d->req, std::move(d->path), std::move(d->entries), std::move(d->error)}));
  }
  if (auto* p = std::get_if<msg::Ping>(&m)) {
    commands.send(proto::SessionMsg{msg::Pong{p->t}});
    co_return Outcome{};
  }
  if (auto* b = std::get_if<msg::Bye>(&m)) {
    co_return b->reason.empty() ? std::string("El equipo remoto ha cerrado la sesión") : std::move(b->reason);
  }
  // File messages go to the registry; everything else the host has no business sending is ignored.
  co_await handle_transfer_message(pool, registry, m, commands);
  co_return Outcome{};
}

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
      reason = got.error().timed_out() ? "Sin respuesta del equipo remoto" : read_failure_reason(*got.error().wire);
      break;
    }
    if (auto end = co_await dispatch(*got, frames, commands, *registry, events, pool)) {
      reason = std::move(*end);
      break;
    }
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(rt::Clock::now() - started);
  const float seconds = static_cast<float>(elapsed.count() / 1000000000) +
                        static_cast<float>(elapsed.count() % 1000000000) / 1e9F;
  viewer_log()->warn("visor: fin de la recepción motivo={} segundos={} frames={}", reason, seconds, frames);
  co_await fail_all_transfers(pool, *registry);
  commands.send(Stop{});
  events.send(viewer_event::Closed{std::move(reason)});
}

}  // namespace tervalo::core
