#include "tervalo/proto/secure_channel.hpp"

#include "tervalo/proto/messages.hpp"

namespace tervalo::proto {

namespace {
constexpr std::size_t RETAINED_BUFFER_LIMIT = 4 << 20;
constexpr std::size_t READ_AHEAD = 4096;
}  // namespace

crypto::AeadNonce frame_nonce(std::uint64_t counter) {
  crypto::AeadNonce nonce{};
  for (std::size_t i = 0; i < 8; ++i) nonce[11 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return nonce;
}

asio::awaitable<std::expected<void, WireError>> SecureWriter::send(const SessionMsg& msg) {
  if (counter_ == MAX_FRAME_COUNTER) co_return std::unexpected(WireError::crypto());
  // The plaintext in pieces: the short fields' encoding, with the long byte strings between them.
  encode_session_msg_leaving_out(msg, plain_, left_out_);
  pieces_.clear();
  std::size_t plain_taken = 0, left_out_len = 0;
  for (const LeftOutBytes& left : left_out_) {
    const std::size_t plain_upto = left.at - left_out_len;
    pieces_.push_back(crypto::ByteView(plain_).subspan(plain_taken, plain_upto - plain_taken));
    pieces_.push_back(left.bytes);
    plain_taken = plain_upto;
    left_out_len += left.bytes.size();
  }
  pieces_.push_back(crypto::ByteView(plain_).subspan(plain_taken));
  const std::size_t plaintext_len = plain_.size() + left_out_len;
  // Header room, the ciphertext, then the tag: one buffer, one write. The buffer only grows, so
  // reusing it never clears it again.
  const std::size_t frame_len = FRAME_HEADER_LEN + plaintext_len + crypto::AEAD_TAG_LEN;
  if (frame_.size() < frame_len) frame_.resize(frame_len);
  const std::span<std::uint8_t> frame(frame_.data(), frame_len);
  const std::span<std::uint8_t> sealed = frame.subspan(FRAME_HEADER_LEN, plaintext_len);
  const crypto::AeadTag tag = crypto::aead_seal_gathered(key_.get(), frame_nonce(counter_), pieces_, sealed);
  std::copy(tag.begin(), tag.end(), sealed.end());
  crypto::wipe(plain_);
  left_out_.clear();
  pieces_.clear();
  ++counter_;
  auto written = co_await write_frame_in_place(*socket_, frame);
  // Reuse saves an allocation per message, but a rare huge message should not pin its memory.
  if (frame_.capacity() > RETAINED_BUFFER_LIMIT) Bytes().swap(frame_);
  if (plain_.capacity() > RETAINED_BUFFER_LIMIT) Bytes().swap(plain_);
  co_return written;
}

void SecureWriter::shutdown_send() {
  std::error_code ignored;
  socket_->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

asio::awaitable<std::expected<SessionMsg, WireError>> SecureReader::recv() {
  auto frame = co_await next_frame();
  if (!frame) co_return std::unexpected(frame.error());
  auto msg = open_and_decode(*frame);
  // As on the sending side: reused, unless a rare huge frame made it big (what was read ahead stays).
  if (buffer_.capacity() > RETAINED_BUFFER_LIMIT) {
    Bytes ahead(buffer_.begin() + static_cast<std::ptrdiff_t>(ahead_begin_),
                buffer_.begin() + static_cast<std::ptrdiff_t>(ahead_end_));
    buffer_.swap(ahead);
    ahead_begin_ = 0;
    ahead_end_ = buffer_.size();
  }
  co_return msg;
}

asio::awaitable<std::expected<std::span<std::uint8_t>, WireError>> SecureReader::next_frame() {
  // What was read ahead moves to the front (at most READ_AHEAD bytes, so the move stays cheap).
  if (ahead_begin_ != 0) {
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(ahead_begin_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(ahead_end_), buffer_.begin());
    ahead_end_ -= ahead_begin_;
    ahead_begin_ = 0;
  }
  // The header with whatever follows it, up to READ_AHEAD bytes: a small frame usually arrives
  // whole in this one call. Counted as it comes, so a wait cancelled here loses nothing.
  if (buffer_.size() < READ_AHEAD) buffer_.resize(READ_AHEAD);
  std::error_code ec;
  while (ahead_end_ < FRAME_HEADER_LEN) {
    ahead_end_ += co_await socket_->async_read_some(asio::buffer(buffer_.data() + ahead_end_, READ_AHEAD - ahead_end_),
                                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(frame_detail::read_failure(ec));
  }
  const std::size_t length = frame_detail::get_length(buffer_.data());
  if (length > MAX_FRAME_LEN) co_return std::unexpected(WireError::too_large(length));
  const std::size_t frame_len = FRAME_HEADER_LEN + length;
  if (ahead_end_ < frame_len) {
    if (buffer_.size() < frame_len) buffer_.resize(frame_len);
    co_await asio::async_read(*socket_, asio::buffer(buffer_.data() + ahead_end_, frame_len - ahead_end_),
                              frame_detail::TransferAll{}, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(frame_detail::read_failure(ec));
    ahead_end_ = frame_len;
  }
  ahead_begin_ = frame_len;
  co_return std::span<std::uint8_t>(buffer_.data() + FRAME_HEADER_LEN, length);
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
