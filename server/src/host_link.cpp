#include "host_link.hpp"

#include <algorithm>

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

HostLink::HostLink(asio::ip::tcp::socket socket, std::uint64_t id, const RelayConfig& config)
    : socket_(std::move(socket)), id_(id), outbox_(socket_.get_executor(), std::max<std::size_t>(4, config.limits.outbox_capacity)) {
  queue(proto::ServerMsg{proto::server::Registered{id_}});
  if (const auto& offer = config.update) {
    const bool app = offer->kind == 1;
    queue(proto::ServerMsg{proto::server::LatestBuild{app ? 0 : offer->build, app ? offer->build : 0}});
  }
}

bool HostLink::announce(proto::Bytes token, std::string from) {
  return queue(proto::ServerMsg{proto::server::Incoming{std::move(token), std::move(from)}});
}

void HostLink::replace() {
  if (queue(End{proto::ServerErrorCode::IdInUse})) return;
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    std::error_code ec;
    self->socket_.close(ec);
    self->outbox_.close();
  });
}

asio::awaitable<void> HostLink::run(ServerState& state) {
  asio::co_spawn(socket_.get_executor(), write_loop(shared_from_this(), state), asio::detached);

  bool update_sent = false;
  bool ending = false;
  for (;;) {
    auto msg = co_await read_request(socket_, state.config.limits.max_request_frame,
                                     ending ? state.config.times.refusal_linger : state.config.times.link_silence);
    if (!msg) {
      if (msg.error() == ReadFailure::TimedOut && !ending) spdlog::info("host {} silencioso; enlace cortado", id_);
      break;
    }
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
  for (;;) {
    auto [ec, item] = co_await outbox_.async_receive(as_tuple(asio::use_awaitable));
    if (ec) co_return;
    bool written = true;
    if (auto* msg = std::get_if<proto::ServerMsg>(&item)) {
      written = co_await send_message(socket_, *msg);
    } else if (std::holds_alternative<StreamUpdate>(item)) {
      written = co_await write_update(state);
    } else {
      const auto code = std::get<End>(item).code;
      const proto::ServerMsg error{proto::server::Error{code, std::string(refusal_text(code))}};
      co_await send_message(socket_, error);
      std::error_code ignored;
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

asio::awaitable<bool> HostLink::write_update(const ServerState& state) {
  const UpdateOffer& offer = *state.config.update;
  const proto::Bytes& installer = *offer.installer;
  const std::size_t step = std::max<std::size_t>(1, state.config.limits.update_chunk);
  for (std::size_t offset = 0; offset < installer.size(); offset += step) {
    const auto first = installer.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto last = installer.begin() + static_cast<std::ptrdiff_t>(std::min(installer.size(), offset + step));
    const proto::ServerMsg chunk{proto::server::UpdateChunk{proto::Bytes(first, last)}};
    const bool sent = co_await send_message(socket_, chunk);
    if (!sent) co_return false;
  }
  const proto::ServerMsg end{proto::server::UpdateEnd{offer.sha256, offer.signature}};
  const bool sent = co_await send_message(socket_, end);
  co_return sent;
}

}  // namespace tervalo::server
