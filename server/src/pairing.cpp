#include <spdlog/spdlog.h>

#include <sys/socket.h>

#include <cerrno>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "byte_relay.hpp"
#include "host_link.hpp"
#include "request_io.hpp"
#include "serve_connection.hpp"
#include "tervalo/proto/crypto.hpp"

namespace tervalo::server {

namespace {

using asio::experimental::as_tuple;
using proto::ServerErrorCode;

constexpr std::size_t TOKEN_LEN = 32;

asio::awaitable<void> refuse_with(ServerState& state, asio::ip::tcp::socket& socket, ServerErrorCode code) {
  co_await refuse(socket, code, state.config.times.refusal_linger);
}

bool host_joined(Rendezvous& meeting) {
  std::lock_guard lock(meeting.mutex);
  return meeting.host.has_value();
}

// A viewer that closed its connection, as opposed to one that sent bytes early.
bool peer_closed(asio::ip::tcp::socket& socket) {
  std::uint8_t byte = 0;
  const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Waits until the host joins or the time is up; true when the viewer left first. Everything here
// runs on the viewer's strand, where the Join's wake-up is also delivered; the state is looked at
// before every wait so that a wake-up delivered between two waits is not missed.
asio::awaitable<bool> wait_for_join(Rendezvous& meeting, asio::ip::tcp::socket& viewer, Clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  meeting.wake.expires_after(limit);
  bool watch_viewer = true;
  while (!host_joined(meeting) && Clock::now() < meeting.wake.expiry()) {
    if (!watch_viewer) {
      co_await meeting.wake.async_wait(as_tuple(asio::use_awaitable));
      continue;
    }
    auto first = co_await (meeting.wake.async_wait(as_tuple(asio::use_awaitable)) ||
                           viewer.async_wait(asio::ip::tcp::socket::wait_read, as_tuple(asio::use_awaitable)));
    if (first.index() == 1) {
      if (peer_closed(viewer)) co_return true;
      watch_viewer = false;  // early bytes stay queued for the relay
    }
  }
  co_return false;
}

}  // namespace

asio::awaitable<void> serve_viewer(ServerState& state, asio::ip::tcp::socket socket, ConnectionSlot slot,
                                   proto::client::Connect request) {
  const std::string peer = peer_text(socket);
  std::error_code ec;
  const auto source = socket.remote_endpoint(ec).address();
  if (ec) co_return;
  if (auto refusal = request_refusal(state, source, request.version, request.access_key)) {
    spdlog::info("conexión de {} a {} rechazada: {}", peer, request.target, refusal_text(*refusal));
    co_await refuse_with(state, socket, *refusal);
    co_return;
  }
  auto host = state.registry.find_host(request.target);
  if (!host) {
    co_await refuse_with(state, socket, ServerErrorCode::Offline);
    co_return;
  }

  proto::Bytes token(TOKEN_LEN);
  proto::crypto::random_bytes(token);
  auto meeting = std::make_shared<Rendezvous>(socket.get_executor());
  if (!state.registry.add_pending(token, meeting, state.config.limits.max_pending_pairs)) {
    co_await refuse_with(state, socket, ServerErrorCode::Busy);
    co_return;
  }
  if (!host->announce(token, peer)) {
    state.registry.take_pending(token);
    co_await refuse_with(state, socket, ServerErrorCode::Busy);
    co_return;
  }

  const bool viewer_left = co_await wait_for_join(*meeting, socket, state.config.times.join_wait);
  std::optional<asio::ip::tcp::socket> joined;
  ConnectionSlot joined_slot;
  {
    std::lock_guard lock(meeting->mutex);
    meeting->settled = true;
    joined = std::move(meeting->host);
    joined_slot = std::move(meeting->host_slot);
  }
  if (viewer_left) {
    // A host that joined meanwhile finds its connection closed, as the viewer's was.
    state.registry.take_pending(token);
    spdlog::info("{} se ha ido antes de que el host {} aceptara", peer, request.target);
    co_return;
  }
  if (!joined) {
    state.registry.take_pending(token);
    spdlog::info("el host {} no ha aceptado a tiempo la conexión de {}", request.target, peer);
    co_await refuse_with(state, socket, ServerErrorCode::Timeout);
    co_return;
  }

  // Before Paired goes out, so that a client that has read it finds its places free.
  slot.leave_source();
  joined_slot.leave_source();
  const proto::ServerMsg paired{proto::server::Paired{}};
  const bool viewer_told = co_await send_message(socket, paired);
  if (!viewer_told) co_return;
  const bool host_told = co_await send_message(*joined, paired);
  if (!host_told) co_return;
  spdlog::info("{} emparejado con el host {}", peer, request.target);
  co_await relay_bytes(socket, *joined);
  spdlog::info("sesión de {} con el host {} terminada", peer, request.target);
}

asio::awaitable<void> serve_join(ServerState& state, asio::ip::tcp::socket socket, ConnectionSlot slot,
                                 proto::client::Join request) {
  auto meeting = state.registry.take_pending(request.token);
  bool handed_over = false;
  if (meeting) {
    std::lock_guard lock(meeting->mutex);
    if (!meeting->settled) {
      meeting->settled = true;
      meeting->host.emplace(std::move(socket));
      meeting->host_slot = std::move(slot);
      handed_over = true;
    }
  }
  if (!handed_over) {
    // Unknown, expired or already used: a token pairs once.
    co_await refuse(socket, ServerErrorCode::Protocol, state.config.times.refusal_linger,
                    "token desconocido, caducado o ya usado");
    co_return;
  }
  asio::post(meeting->wake.get_executor(), [meeting] { meeting->wake.cancel(); });
}

}  // namespace tervalo::server
