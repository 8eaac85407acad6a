/*
 * Reads client requests within a size and time limit, and writes server messages and refusals.
 * read_request() races a frame read against a timer, then decodes the frame; each way it can fail
 * maps to a ReadFailure. refuse() sends an Error, drains the client's input for a while and closes
 * the socket, with refusal_text() as the default wording.
 */
#include "request_io.hpp"

#include <array>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "tervalo/proto/frame.hpp"
#include "tervalo/proto/messages.hpp"

namespace tervalo::server {

namespace {

using asio::experimental::as_tuple;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<std::expected<proto::Bytes, ReadFailure>> read_bounded_frame(asio::ip::tcp::socket& socket,
                                                                            std::size_t max_frame) {
  auto frame = co_await proto::read_frame(socket, max_frame);
  if (frame) co_return std::move(*frame);
  // Only an oversized frame is told apart; every other wire error counts as Closed.
  co_return std::unexpected(frame.error().kind() == proto::WireError::Kind::TooLarge ? ReadFailure::TooLarge
                                                                                      : ReadFailure::Closed);
}

}  // namespace

asio::awaitable<std::expected<proto::ClientMsg, ReadFailure>> read_request(asio::ip::tcp::socket& socket,
                                                                           std::size_t max_frame,
                                                                           Clock::duration limit) {
  // One limit covers the whole frame, so a client that trickles bytes still runs out of time.
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The first side to finish cancels the other. A read cut off this way may have consumed part of
  // a frame, so the callers give up the connection after a timeout.
  auto raced = co_await (read_bounded_frame(socket, max_frame) || timer.async_wait(as_tuple(asio::use_awaitable)));
  if (raced.index() == 1) co_return std::unexpected(ReadFailure::TimedOut);
  auto& frame = std::get<0>(raced);
  if (!frame) co_return std::unexpected(frame.error());
  auto msg = proto::decode_client_msg(*frame);
  if (!msg) co_return std::unexpected(ReadFailure::Undecodable);
  co_return std::move(*msg);
}

asio::awaitable<bool> send_message(asio::ip::tcp::socket& socket, const proto::ServerMsg& msg) {
  auto written = co_await proto::write_msg(socket, msg);
  co_return written.has_value();
}

asio::awaitable<void> refuse(asio::ip::tcp::socket& socket, proto::ServerErrorCode code, Clock::duration linger,
                             std::string_view message) {
  const proto::ServerMsg error{proto::server::Error{code, std::string(message.empty() ? refusal_text(code) : message)}};
  const bool sent = co_await send_message(socket, error);
  if (sent) {
    std::error_code ec;
    // Only the sending side closes yet: a full close with unread input can reset the connection
    // and cost the client the error.
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    // Discard whatever the client still sends until it closes or the linger ends.
    asio::steady_timer timer(co_await asio::this_coro::executor, linger);
    // A named variable, because the coroutine reaches its capture through the lambda object, which
    // must live until the race ends.
    auto drain = [&socket]() -> asio::awaitable<void> {
      std::array<std::uint8_t, 512> sink{};
      for (;;) {
        auto [read_ec, n] = co_await socket.async_read_some(asio::buffer(sink), as_tuple(asio::use_awaitable));
        if (read_ec) co_return;
      }
    };
    co_await (drain() || timer.async_wait(as_tuple(asio::use_awaitable)));
  }
  std::error_code ec;
  socket.close(ec);
}

std::string_view refusal_text(proto::ServerErrorCode code) {
  using C = proto::ServerErrorCode;
  switch (code) {
    case C::BadVersion: return "versión de protocolo no admitida";
    case C::Unauthorized: return "clave de acceso incorrecta";
    case C::BadProof: return "la prueba de identidad no es válida";
    case C::IdInUse: return "este ID se ha registrado desde otra conexión";
    case C::Offline: return "el equipo solicitado no está conectado";
    case C::Timeout: return "el equipo solicitado no ha respondido a tiempo";
    case C::RateLimited: return "demasiadas solicitudes; inténtelo más tarde";
    case C::Protocol: return "mensaje no válido en este momento";
    case C::Busy: return "el servidor está ocupado; inténtelo más tarde";
  }
  // Reached only by a value with no case above. Without a default label, the compiler can warn
  // about an enumerator left out.
  return "error del servidor";
}

std::string peer_text(const asio::ip::tcp::socket& socket) {
  std::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  // Empty when the endpoint cannot be read, as when the peer has already gone.
  if (ec) return {};
  // Brackets keep the port apart from the address's own colons, as in [::1]:443.
  if (peer.address().is_v6()) return fmt::format("[{}]:{}", peer.address().to_string(), peer.port());
  return fmt::format("{}:{}", peer.address().to_string(), peer.port());
}

}  // namespace tervalo::server
