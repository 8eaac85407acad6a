/*
 * Serves one registered host with two coroutines that share the outbox. The read loop turns
 * requests into queued items; the write loop alone writes to the socket, so frames never
 * interleave. Building the link queues the greeting, and run() then starts the writer and reads
 * until the link ends. Either loop ends the other by closing the socket and the outbox.
 */
#include "host_link.hpp"

#include <algorithm>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "request_io.hpp"

namespace tervalo::server {

using asio::experimental::as_tuple;

// At least four places, so the one or two greetings queued here fit even if the config asks for 0;
// nothing drains the outbox until run().
HostLink::HostLink(asio::ip::tcp::socket socket, std::uint64_t id, const RelayConfig& config)
    : socket_(std::move(socket)), id_(id), outbox_(socket_.get_executor(), std::max<std::size_t>(4, config.limits.outbox_capacity)) {
  queue(proto::ServerMsg{proto::server::Registered{id_}});
  if (const auto& offer = config.update) {
    // Kind 1 fills the second field, any other kind the first: build 7 of kind 1 goes out as {0,
    // 7}.
    const bool app = offer->kind == 1;
    queue(proto::ServerMsg{proto::server::LatestBuild{app ? 0 : offer->build, app ? offer->build : 0}});
  }
}

bool HostLink::announce(proto::Bytes token, std::string from) {
  return queue(proto::ServerMsg{proto::server::Incoming{std::move(token), std::move(from)}});
}

void HostLink::replace() {
  // A full or closed outbox cannot take the End, so the link is then cut without a notice. The
  // close is posted because the caller may be on another thread, and `self` keeps the link alive
  // until it runs.
  if (queue(End{proto::ServerErrorCode::IdInUse})) return;
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    std::error_code ec;
    self->socket_.close(ec);
    self->outbox_.close();
  });
}

asio::awaitable<void> HostLink::run(ServerState& state) {
  // The writer holds its own reference because it can outlast run(), for example during its
  // linger.
  asio::co_spawn(socket_.get_executor(), write_loop(shared_from_this(), state), asio::detached);

  bool update_sent = false;
  bool ending = false;
  for (;;) {
    // Each read starts a new limit, so any whole message, not just Ping, renews the silence
    // allowance.
    auto msg = co_await read_request(socket_, state.config.limits.max_request_frame,
                                     ending ? state.config.times.refusal_linger : state.config.times.link_silence);
    if (!msg) {
      if (msg.error() == ReadFailure::TimedOut && !ending) spdlog::info("host {} silencioso; enlace cortado", id_);
      break;
    }
    // After a protocol error, input is read and dropped until a read fails or times out.
    if (ending) continue;
    if (std::holds_alternative<proto::client::Ping>(*msg)) {
      queue(proto::ServerMsg{proto::server::Pong{}});
    } else if (const auto* request = std::get_if<proto::client::RequestUpdate>(&*msg)) {
      const auto& offer = state.config.update;
      if (offer && offer->kind == request->kind && !update_sent) {
        update_sent = true;
        spdlog::info("host {} descarga la actualización (build {})", id_, offer->build);
        queue(StreamUpdate{});
      } else {
        queue(proto::ServerMsg{proto::server::UpdateUnavailable{}});
      }
    } else {
      ending = true;
      queue(End{proto::ServerErrorCode::Protocol});
    }
  }
  std::error_code ec;
  socket_.close(ec);
  outbox_.close();
}

asio::awaitable<void> HostLink::write_loop([[maybe_unused]] std::shared_ptr<HostLink> self, const ServerState& state) {
  std::optional<std::size_t> update_at;  // the next installer byte while a download runs
  for (;;) {
    // Queued messages go first; a download moves on one chunk at a time between them, so Pong and
    // Incoming never wait behind a whole installer.
    std::optional<Outgoing> item;
    if (update_at) {
      // Does not suspend: with nothing queued, `item` stays empty and the next chunk goes out
      // instead.
      outbox_.try_receive([&item](std::error_code ec, Outgoing o) {
        if (!ec) item.emplace(std::move(o));
      });
    } else {
      auto [ec, o] = co_await outbox_.async_receive(as_tuple(asio::use_awaitable));
      if (ec) co_return;
      item.emplace(std::move(o));
    }
    bool written = true;
    if (!item) {
      written = co_await write_update_step(state, update_at);
    } else if (auto* msg = std::get_if<proto::ServerMsg>(&*item)) {
      written = co_await send_message(socket_, *msg);
    } else if (std::holds_alternative<StreamUpdate>(*item)) {
      // Nothing is written on this turn. Another StreamUpdate would restart at byte 0, but run()
      // queues at most one.
      update_at = 0;
    } else {
      const auto code = std::get<End>(*item).code;
      const proto::ServerMsg error{proto::server::Error{code, std::string(refusal_text(code))}};
      co_await send_message(socket_, error);
      std::error_code ignored;
      // The host sees the end of the stream after the error, while run() can still read from it.
      socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      asio::steady_timer linger(socket_.get_executor(), state.config.times.refusal_linger);
      co_await linger.async_wait(as_tuple(asio::use_awaitable));
      written = false;
    }
    if (!written) {
      std::error_code ignored;
      socket_.close(ignored);
      outbox_.close();
      co_return;
    }
  }
}

asio::awaitable<bool> HostLink::write_update_step(const ServerState& state, std::optional<std::size_t>& at) {
  // Dereferenced unchecked: run() queues StreamUpdate only when an update is configured.
  const UpdateOffer& offer = *state.config.update;
  const proto::Bytes& installer = *offer.installer;
  if (*at >= installer.size()) {
    at.reset();
    const proto::ServerMsg end{proto::server::UpdateEnd{offer.sha256, offer.signature}};
    co_return co_await send_message(socket_, end);
  }
  // At least one byte, so a chunk size of 0 still advances. With 10 bytes and a step of 4, the
  // slices are 0-4, 4-8 and 8-10, then UpdateEnd.
  const std::size_t step = std::max<std::size_t>(1, state.config.limits.update_chunk);
  const std::size_t last = std::min(installer.size(), *at + step);
  const proto::ServerMsg chunk{proto::server::UpdateChunk{
      proto::Bytes(installer.begin() + static_cast<std::ptrdiff_t>(*at), installer.begin() + static_cast<std::ptrdiff_t>(last))}};
  *at = last;
  co_return co_await send_message(socket_, chunk);
}

}  // namespace tervalo::server
