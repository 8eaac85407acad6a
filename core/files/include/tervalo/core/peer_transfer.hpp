#pragma once

// The transfer messages a peer sends, handed to the session's registry in one way for both sides.

#include <optional>
#include <type_traits>

#include <asio/awaitable.hpp>

#include "tervalo/core/transfer_registry.hpp"
#include "tervalo/proto/session_msg.hpp"
#include "tervalo/rt/blocking.hpp"

namespace tervalo::core {

// For visitors that name every message they handle, so that a message added to SessionMsg and
// handled nowhere does not compile.
template <class M, class... Ts>
concept OneOf = (std::is_same_v<M, Ts> || ...);

template <class M>
concept PeerTransferMsg = OneOf<M, proto::session::FileOffer, proto::session::FileAccept, proto::session::FileReject,
                                proto::session::FileChunk, proto::session::FileDone, proto::session::FileCancel>;

// Runs the registry's operation for `message` on the blocking pool, awaited to its end so that
// transfers change strictly in message order; the answer to queue for the peer, if any.
template <PeerTransferMsg M>
asio::awaitable<std::optional<proto::SessionMsg>> apply_peer_transfer(rt::BlockingPool& pool,
                                                                      TransferRegistry& registry, M message) {
  namespace msg = proto::session;
  auto job = [&registry, m = std::move(message)]() -> std::optional<proto::SessionMsg> {
    if constexpr (std::is_same_v<M, msg::FileOffer>) return registry.begin_incoming(m);
    if constexpr (std::is_same_v<M, msg::FileAccept>) registry.accept_outgoing(m.id);
    if constexpr (std::is_same_v<M, msg::FileReject>) registry.peer_rejected(m.id, m.reason);
    if constexpr (std::is_same_v<M, msg::FileChunk>) return registry.write_chunk(m);
    if constexpr (std::is_same_v<M, msg::FileDone>) registry.finish_incoming(m);
    if constexpr (std::is_same_v<M, msg::FileCancel>) registry.cancel_transfer(m.id);
    return std::nullopt;
  };
  co_return co_await rt::run_blocking(pool, std::move(job));
}

}  // namespace tervalo::core
