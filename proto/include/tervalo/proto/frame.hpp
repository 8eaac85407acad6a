#pragma once

// Frames: a 4-byte big-endian payload length, then the payload. Every connection carries a
// sequence of frames, one message each. These operations work on any Asio stream (a socket or one
// half of a split connection) and return errors as values; cancelling the awaiting coroutine
// cancels the pending read or write (it then ends with an Io error carrying operation_aborted).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <system_error>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "tervalo/proto/bytes.hpp"
#include "tervalo/proto/handshake.hpp"
#include "tervalo/proto/messages.hpp"
#include "tervalo/proto/server_link.hpp"
#include "tervalo/proto/wire_error.hpp"

namespace tervalo::proto {

inline constexpr std::size_t MAX_FRAME_LEN = 16777216;  // inclusive
inline constexpr std::size_t FRAME_HEADER_LEN = 4;

namespace frame_detail {

// The stream ending early is Closed, whatever reported it; anything else is Io.
inline WireError read_failure(std::error_code ec) {
  if (ec == asio::error::eof) return WireError::closed();
  return WireError::io(ec);
}

inline void put_length(std::uint8_t* header, std::size_t length) {
  header[0] = static_cast<std::uint8_t>(length >> 24);
  header[1] = static_cast<std::uint8_t>(length >> 16);
  header[2] = static_cast<std::uint8_t>(length >> 8);
  header[3] = static_cast<std::uint8_t>(length);
}

inline std::size_t get_length(const std::uint8_t* header) {
  return (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) |
         std::size_t{header[3]};
}

// The whole buffer, at most 128 KiB per system call. Asio's own conditions stop at 64 KiB; twice
// that halves the calls, while pieces stay small enough for the other end (on loopback often the
// same thread) to take them while they are still in the processor's cache: a whole large frame per
// call measured slower than either.
struct TransferAll {
  static constexpr std::size_t MAX_PER_CALL = 128 * 1024;
  std::size_t operator()(const std::error_code& ec, std::size_t) const { return ec ? 0 : MAX_PER_CALL; }
};

template <class M>
std::expected<M, CodecError> decode_any(std::span<const std::uint8_t> payload) {
  if constexpr (std::is_same_v<M, ClientMsg>) return decode_client_msg(payload);
  else if constexpr (std::is_same_v<M, ServerMsg>) return decode_server_msg(payload);
  else if constexpr (std::is_same_v<M, Handshake>) return decode_handshake(payload);
  else static_assert(!sizeof(M), "read_msg is for ClientMsg, ServerMsg and Handshake");
}

}  // namespace frame_detail

// `frame` holds FRAME_HEADER_LEN reserved bytes followed by the payload; the header is filled in
// and the whole span leaves in one write operation, without a copy.
template <class Stream>
asio::awaitable<std::expected<void, WireError>> write_frame_in_place(Stream& stream,
                                                                     std::span<std::uint8_t> frame) {
  if (frame.size() < FRAME_HEADER_LEN) {
    co_return std::unexpected(WireError::io(std::make_error_code(std::errc::invalid_argument)));
  }
  const std::size_t length = frame.size() - FRAME_HEADER_LEN;
  if (length > MAX_FRAME_LEN) co_return std::unexpected(WireError::too_large(length));
  frame_detail::put_length(frame.data(), length);
  std::error_code ec;
  const std::size_t written =
      co_await asio::async_write(stream, asio::buffer(frame.data(), frame.size()), frame_detail::TransferAll{},
                                 asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(WireError::io(ec));
  // A stream that stops accepting bytes without an error.
  if (written != frame.size()) {
    co_return std::unexpected(WireError::io(std::make_error_code(std::errc::io_error)));
  }
  co_return std::expected<void, WireError>{};
}

// Header and payload go out from one buffer, so a small message leaves in one write.
template <class Stream>
asio::awaitable<std::expected<void, WireError>> write_frame(Stream& stream, std::span<const std::uint8_t> payload) {
  if (payload.size() > MAX_FRAME_LEN) co_return std::unexpected(WireError::too_large(payload.size()));
  Bytes frame(FRAME_HEADER_LEN + payload.size());
  if (!payload.empty()) std::memcpy(frame.data() + FRAME_HEADER_LEN, payload.data(), payload.size());
  co_return co_await write_frame_in_place(stream, std::span<std::uint8_t>(frame));
}

// Reads one frame's payload into `storage`, which only grows (so a buffer kept from one frame to the
// next is neither allocated nor cleared again), and returns the payload's bytes inside it. An
// announced length above `max_len` is refused before any of the body is read (the stream is then
// unusable).
template <class Stream>
asio::awaitable<std::expected<std::span<std::uint8_t>, WireError>> read_frame_into(Stream& stream, Bytes& storage,
                                                                                   std::size_t max_len = MAX_FRAME_LEN) {
  std::array<std::uint8_t, FRAME_HEADER_LEN> header{};
  std::error_code ec;
  co_await asio::async_read(stream, asio::buffer(header), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(frame_detail::read_failure(ec));
  const std::size_t length = frame_detail::get_length(header.data());
  if (length > max_len) co_return std::unexpected(WireError::too_large(length));
  if (storage.size() < length) storage.resize(length);
  const std::span<std::uint8_t> payload(storage.data(), length);
  if (length > 0) {
    co_await asio::async_read(stream, asio::buffer(payload.data(), length), frame_detail::TransferAll{},
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(frame_detail::read_failure(ec));
  }
  co_return payload;
}

// One frame's payload in a buffer of its own, allocated once to the announced length.
template <class Stream>
asio::awaitable<std::expected<Bytes, WireError>> read_frame(Stream& stream, std::size_t max_len = MAX_FRAME_LEN) {
  Bytes payload;
  auto read = co_await read_frame_into(stream, payload, max_len);
  if (!read) co_return std::unexpected(read.error());
  co_return payload;
}

// Encode, then one frame.
template <class Stream>
asio::awaitable<std::expected<void, WireError>> write_msg(Stream& stream, const ClientMsg& msg) {
  const Bytes payload = encode_client_msg(msg);
  co_return co_await write_frame(stream, std::span<const std::uint8_t>(payload));
}
template <class Stream>
asio::awaitable<std::expected<void, WireError>> write_msg(Stream& stream, const ServerMsg& msg) {
  const Bytes payload = encode_server_msg(msg);
  co_return co_await write_frame(stream, std::span<const std::uint8_t>(payload));
}
template <class Stream>
asio::awaitable<std::expected<void, WireError>> write_msg(Stream& stream, const Handshake& msg) {
  const Bytes payload = encode_handshake(msg);
  co_return co_await write_frame(stream, std::span<const std::uint8_t>(payload));
}

// For ClientMsg, ServerMsg and Handshake: one frame, then decode (Codec with the kind on failure).
template <class M, class Stream>
  requires std::is_same_v<M, ClientMsg> || std::is_same_v<M, ServerMsg> || std::is_same_v<M, Handshake>
asio::awaitable<std::expected<M, WireError>> read_msg(Stream& stream) {
  auto payload = co_await read_frame(stream);
  if (!payload) co_return std::unexpected(payload.error());
  auto msg = frame_detail::decode_any<M>(*payload);
  if (!msg) co_return std::unexpected(WireError::codec(msg.error()));
  co_return std::move(*msg);
}

}  // namespace tervalo::proto
