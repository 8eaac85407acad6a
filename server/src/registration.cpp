/*
 * Registers a host: applies the cheap refusals, has the client sign a random nonce with the key it
 * presented, then serves its link until it ends. The ID comes from the verified key, not from a
 * claim by the client. The HostLink takes over the socket, and this coroutine stays in run() for
 * the link's whole life before it unregisters it.
 */
#include <spdlog/spdlog.h>

#include "host_link.hpp"
#include "request_io.hpp"
#include "serve_connection.hpp"
#include "tervalo/proto/crypto.hpp"
#include "tervalo/proto/identity.hpp"

namespace tervalo::server {

namespace {

constexpr std::size_t NONCE_LEN = 32;

// The first refusal that applies to a Register, checked cheapest first.
std::optional<proto::ServerErrorCode> registration_refusal(ServerState& state, const asio::ip::address& source,
                                                           const proto::client::Register& request) {
  if (auto refusal = request_refusal(state, source, request.version, request.access_key)) return refusal;
  // The key is later copied into a fixed Key32, so any other length has to be turned away here.
  if (request.public_key.size() != proto::crypto::Key32{}.size()) return proto::ServerErrorCode::Protocol;
  return std::nullopt;
}

}  // namespace

asio::awaitable<void> serve_registration(ServerState& state, asio::ip::tcp::socket socket,
                                         proto::client::Register request) {
  const auto& times = state.config.times;
  const std::string peer = peer_text(socket);
  std::error_code ec;
  const auto source = socket.remote_endpoint(ec).address();
  if (ec) co_return;
  if (auto refusal = registration_refusal(state, source, request)) {
    spdlog::info("registro rechazado desde {}: {}", peer, refusal_text(*refusal));
    co_await refuse(socket, *refusal, times.refusal_linger);
    co_return;
  }

  // Drawn anew for each attempt, so a signature made for an earlier challenge does not fit this
  // one.
  proto::Bytes nonce(NONCE_LEN);
  proto::crypto::random_bytes(nonce);
  const proto::ServerMsg challenge{proto::server::Challenge{nonce}};
  const bool sent = co_await send_message(socket, challenge);
  if (!sent) co_return;
  auto answer = co_await read_request(socket, state.config.limits.max_request_frame, times.request_read);
  if (!answer) co_return;
  const auto* proof = std::get_if<proto::client::Proof>(&*answer);
  if (!proof) {
    co_await refuse(socket, proto::ServerErrorCode::Protocol, times.refusal_linger);
    co_return;
  }
  proto::crypto::Key32 public_key{};
  std::copy(request.public_key.begin(), request.public_key.end(), public_key.begin());
  const proto::Bytes signed_message = proto::registration_message(nonce);
  if (!proto::crypto::ed25519_verify(public_key, signed_message, proof->signature)) {
    spdlog::info("registro rechazado desde {}: prueba no válida", peer);
    co_await refuse(socket, proto::ServerErrorCode::BadProof, times.refusal_linger);
    co_return;
  }

  const std::uint64_t id = proto::device_id(public_key);
  auto link = std::make_shared<HostLink>(std::move(socket), id, state.config);
  // From here viewers can find the link, before run() has started its writer. Their Incoming
  // notices wait in the outbox behind Registered, which the constructor queued.
  if (auto previous = state.registry.register_host(id, link)) {
    spdlog::info("host {} registrado de nuevo desde {}; el enlace anterior se cierra", id, peer);
    previous->replace();
  } else {
    spdlog::info("host {} registrado desde {}", id, peer);
  }
  co_await link->run(state);
  // The pointer tells this link from a successor under the same ID, whose entry must stay.
  state.registry.remove_host(id, link.get());
  spdlog::info("host {} desconectado", id);
}

}  // namespace tervalo::server
