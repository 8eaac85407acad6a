#pragma once

// The sealed session channel: every SessionMsg travels in its own ChaCha20-Poly1305 frame, under the
// key of its direction, with a nonce taken from a frame counter that is never sent. The first frame
// that does not open ends the session; there is no resynchronisation.
//
// The two halves share one socket (Asio has no true split). The socket's owner creates it on a
// strand and runs both halves' coroutines on that strand, so reads and writes never race.

#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "tervalo/proto/bytes.hpp"
#include "tervalo/proto/crypto.hpp"
#include "tervalo/proto/frame.hpp"
#include "tervalo/proto/key_schedule.hpp"
#include "tervalo/proto/session_msg.hpp"
#include "tervalo/proto/wire_error.hpp"

namespace tervalo::proto {

inline constexpr std::uint64_t MAX_FRAME_COUNTER = std::numeric_limits<std::uint64_t>::max();
// The largest encoded message that still fits one frame with its tag.
inline constexpr std::size_t MAX_SEALED_PLAINTEXT = MAX_FRAME_LEN - crypto::AEAD_TAG_LEN;

// Nonce of frame number `counter`: four zero bytes, then the counter big-endian.
crypto::AeadNonce frame_nonce(std::uint64_t counter);

// What each half holds: the shared socket, its direction's key and its frame counter.
class SecureHalf {
 public:
  asio::ip::tcp::socket& socket() { return *socket_; }
  std::uint64_t counter() const { return counter_; }

 protected:
  SecureHalf(std::shared_ptr<asio::ip::tcp::socket> socket, const crypto::Key32& key)
      : socket_(std::move(socket)), key_(key) {}

  std::shared_ptr<asio::ip::tcp::socket> socket_;
  crypto::SecretKey key_;
  std::uint64_t counter_ = 0;

 private:
  friend struct SecureChannelTestAccess;
};

class SecureWriter : public SecureHalf {
 public:
  SecureWriter(std::shared_ptr<asio::ip::tcp::socket> socket, const crypto::Key32& key)
      : SecureHalf(std::move(socket), key) {}

  // Seals one message and writes it as one frame. The counter is taken before the write, so a
  // failed write still uses it up. At the last counter value every send fails with Crypto.
  asio::awaitable<std::expected<void, WireError>> send(const SessionMsg& msg);
  // Half-close: the peer's reader sees the end of the stream; reading here goes on.
  void shutdown_send();

 private:
  // Kept between sends, so that a steady stream of messages allocates nothing. The message's short
  // fields are encoded into plain_, which is wiped once sealed; its long byte strings are sealed
  // straight from the message; frame_ only ever holds ciphertext.
  Bytes plain_;
  std::vector<LeftOutBytes> left_out_;
  std::vector<crypto::ByteView> pieces_;
  Bytes frame_;
};

class SecureReader : public SecureHalf {
 public:
  SecureReader(std::shared_ptr<asio::ip::tcp::socket> socket, const crypto::Key32& key)
      : SecureHalf(std::move(socket), key) {}

  // Waits for one frame (deadlines are the caller's), verifies its tag, then decrypts and decodes.
  // The counter advances only once a tag has verified, so a refused frame leaves it as it was.
  asio::awaitable<std::expected<SessionMsg, WireError>> recv();

 private:
  // The next frame's payload, inside buffer_.
  asio::awaitable<std::expected<std::span<std::uint8_t>, WireError>> next_frame();
  std::expected<SessionMsg, WireError> open_and_decode(std::span<std::uint8_t> payload);

  // Kept between frames and only grown: the last frame, then bytes read ahead of the next one in
  // [ahead_begin_, ahead_end_), then stale bytes.
  Bytes buffer_;
  std::size_t ahead_begin_ = 0;
  std::size_t ahead_end_ = 0;
};

// The two halves for one side of an established session: the viewer writes with viewer_key and
// reads with host_key, the host the other way round.
std::pair<SecureWriter, SecureReader> split_secure(std::shared_ptr<asio::ip::tcp::socket> socket,
                                                   const SessionKeys& keys, Side side);

}  // namespace tervalo::proto
