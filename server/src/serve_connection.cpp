/*
 * Reads the first message of a new connection within a size and time limit, then moves the socket
 * into the coroutine that serves that message type. A message of another type, or one that is too
 * large or undecodable, is refused with Protocol. request_refusal is a separate check that this
 * dispatch does not run itself.
 */
#include "serve_connection.hpp"

#include <spdlog/spdlog.h>

#include "request_io.hpp"
#include "tervalo/proto/crypto.hpp"

namespace tervalo::server {

namespace {

bool access_key_accepted(const ServerState& state, const std::optional<std::string>& offered) {
  const auto& required = state.config.access_key;
  // With no key configured, whatever the client offered is accepted.
  if (!required) return true;
  if (!offered) return false;
  return proto::crypto::equal_ct(proto::crypto::text_bytes(*required), proto::crypto::text_bytes(*offered));
}

}  // namespace

std::optional<proto::ServerErrorCode> request_refusal(ServerState& state, const asio::ip::address& source,
                                                      std::uint32_t version,
                                                      const std::optional<std::string>& access_key) {
  // Comes first, so requests with a bad version or key also count towards the source's rate.
  if (!state.limiter.allow(source)) return proto::ServerErrorCode::RateLimited;
  if (version != proto::PROTOCOL_VERSION) return proto::ServerErrorCode::BadVersion;
  if (!access_key_accepted(state, access_key)) return proto::ServerErrorCode::Unauthorized;
  return std::nullopt;
}

asio::awaitable<void> serve_connection(ServerState& state, asio::ip::tcp::socket socket, ConnectionSlot slot) {
  const auto& times = state.config.times;
  auto first = co_await read_request(socket, state.config.limits.max_request_frame, times.request_read);
  if (!first) {
    // Closed and TimedOut end without a reply.
    if (first.error() == ReadFailure::TooLarge || first.error() == ReadFailure::Undecodable)
      co_await refuse(socket, proto::ServerErrorCode::Protocol, times.refusal_linger);
    co_return;
  }
  if (auto* reg = std::get_if<proto::client::Register>(&*first)) {
    // The slot is not passed on: it stays in this frame and is held until the registration's
    // coroutine returns.
    co_await serve_registration(state, std::move(socket), std::move(*reg));
  } else if (auto* connect = std::get_if<proto::client::Connect>(&*first)) {
    co_await serve_viewer(state, std::move(socket), std::move(slot), std::move(*connect));
  } else if (auto* join = std::get_if<proto::client::Join>(&*first)) {
    co_await serve_join(state, std::move(socket), std::move(slot), std::move(*join));
  } else {
    co_await refuse(socket, proto::ServerErrorCode::Protocol, times.refusal_linger);
  }
}

}  // namespace tervalo::server
