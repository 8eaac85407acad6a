#include "tervalo/proto/secure_channel.hpp"

#include "tervalo/proto/messages.hpp"

namespace tervalo::proto {

namespace {
constexpr std::size_t RETAINED_BUFFER_LIMIT = 4 << 20;
}  // namespace

crypto::AeadNonce frame_nonce(std::uint64_t counter) {
  crypto::AeadNonce nonce{};
  for (std::size_t i = 0; i < 8; ++i) nonce[11 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return nonce;
}

asio::awaitable<std::expected<void, WireError>> SecureWriter::send(const SessionMsg& msg) {
  if (counter_ == MAX_FRAME_COUNTER) co_return std::unexpected(WireError::crypto());
  // Header room, then the plaintext, sealed in place, then the tag: one buffer, one write.
  buffer_.resize(FRAME_HEADER_LEN);
  encode_session_msg_to(msg, buffer_);
  const std::size_t plaintext_len = buffer_.size() - FRAME_HEADER_LEN;
  buffer_.resize(buffer_.size() + crypto::AEAD_TAG_LEN);
  const std::span<std::uint8_t> plaintext(buffer_.data() + FRAME_HEADER_LEN, plaintext_len);
  const crypto::AeadTag tag = crypto::aead_seal_in_place(key_.get(), frame_nonce(counter_), plaintext);
  std::copy(tag.begin(), tag.end(), plaintext.end());
  ++counter_;
  auto written = co_await write_frame_in_place(*socket_, std::span<std::uint8_t>(buffer_));
  // Reuse saves an allocation per message, but a rare huge message should not pin its memory.
  if (buffer_.capacity() > RETAINED_BUFFER_LIMIT) Bytes().swap(buffer_);
  co_return written;
}

void SecureWriter::shutdown_send() {
  std::error_code ignored;
  socket_->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

asio::awaitable<std::expected<SessionMsg, WireError>> SecureReader::recv() {
  auto frame = co_await read_frame_into(*socket_, buffer_);
  if (!frame) co_return std::unexpected(frame.error());
  const std::span<std::uint8_t> payload = *frame;
  auto msg = open_and_decode(payload);
  // As on the sending side: reused, unless a rare huge frame made it big.
  if (buffer_.capacity() > RETAINED_BUFFER_LIMIT) Bytes().swap(buffer_);
  co_return msg;
}

std::expected<SessionMsg, WireError> SecureReader::open_and_decode(std::span<std::uint8_t> payload) {
  // Too short to hold a tag, or no counter value left: refused without any cipher work.
  if (payload.size() < crypto::AEAD_TAG_LEN || counter_ == MAX_FRAME_COUNTER)
    return std::unexpected(WireError::crypto());
  const std::size_t plaintext_len = payload.size() - crypto::AEAD_TAG_LEN;
  crypto::AeadTag tag;
  std::copy(payload.begin() + static_cast<std::ptrdiff_t>(plaintext_len), payload.end(), tag.begin());
  const std::span<std::uint8_t> data(payload.data(), plaintext_len);
  if (!crypto::aead_open_in_place(key_.get(), frame_nonce(counter_), data, tag))
    return std::unexpected(WireError::crypto());
  ++counter_;
  auto msg = decode_session_msg(data);
  if (!msg) return std::unexpected(WireError::codec(msg.error()));
  return std::move(*msg);
}

std::pair<SecureWriter, SecureReader> split_secure(std::shared_ptr<asio::ip::tcp::socket> socket,
                                                   const SessionKeys& keys, Side side) {
  const bool viewer = side == Side::Viewer;
  SecureWriter writer(socket, viewer ? keys.viewer_key : keys.host_key);
  SecureReader reader(std::move(socket), viewer ? keys.host_key : keys.viewer_key);
  return {std::move(writer), std::move(reader)};
}

}  // namespace tervalo::proto
