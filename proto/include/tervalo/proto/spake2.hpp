#pragma once

// SPAKE2 over the Edwards25519 group. The viewer is side A, the host side B; each sends one 33-byte
// message (side letter, then its compressed point) and both arrive at the same 32-byte key only
// when they used the same password.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "tervalo/proto/bytes.hpp"
#include "tervalo/proto/crypto.hpp"
#include "tervalo/proto/key_schedule.hpp"

namespace tervalo::proto {

inline constexpr std::size_t SPAKE_MESSAGE_LEN = 33;

enum class SpakeError : std::uint8_t { BadSide, CorruptMessage, WrongLength };
std::string_view spake_error_name(SpakeError error);

// One attempt's secrets; consumed by spake_finish and wiped when dropped.
class SpakeState {
 public:
  struct Secrets;
  explicit SpakeState(std::unique_ptr<Secrets> secrets);
  SpakeState(SpakeState&&) noexcept;
  SpakeState& operator=(SpakeState&&) noexcept;
  ~SpakeState();

 private:
  friend std::expected<crypto::Key32, SpakeError> spake_finish(SpakeState state, crypto::ByteView peer_message);
  std::unique_ptr<Secrets> secrets_;
};

struct SpakeStart {
  SpakeState state;
  Bytes message;  // SPAKE_MESSAGE_LEN bytes
};

SpakeStart spake_start_viewer(crypto::ByteView password);
SpakeStart spake_start_host(crypto::ByteView password);
std::expected<crypto::Key32, SpakeError> spake_finish(SpakeState state, crypto::ByteView peer_message);

namespace detail {
// Reproducible starts for cross-checking against an independent computation: `secret` in place of
// the random scalar. nullopt when `secret` is zero modulo the group order.
std::optional<SpakeStart> spake_start_with_secret(Side side, crypto::ByteView password, const crypto::Scalar& secret);
}  // namespace detail

}  // namespace tervalo::proto
