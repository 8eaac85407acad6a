#pragma once

// Encoding and decoding of every message family. Encoding cannot fail. Decoding reads one message
// from the start of a payload, stops at the first refusal, and ignores bytes after the message.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "tervalo/proto/bytes.hpp"
#include "tervalo/proto/codec.hpp"
#include "tervalo/proto/handshake.hpp"
#include "tervalo/proto/input_event.hpp"
#include "tervalo/proto/server_link.hpp"
#include "tervalo/proto/session_msg.hpp"
#include "tervalo/proto/wire_error.hpp"

namespace tervalo::proto {

Bytes encode_client_msg(const ClientMsg& msg);
std::expected<ClientMsg, CodecError> decode_client_msg(std::span<const std::uint8_t> payload);

Bytes encode_server_msg(const ServerMsg& msg);
std::expected<ServerMsg, CodecError> decode_server_msg(std::span<const std::uint8_t> payload);

Bytes encode_session_msg(const SessionMsg& msg);
// Appends the encoding to `out` (so a caller can reserve a header before and a tag after).
void encode_session_msg_to(const SessionMsg& msg, Bytes& out);
// The encoding without copying its long byte strings: `rest` (cleared first) gets all but those,
// `left_out` (cleared first) those, with their places in the whole.
void encode_session_msg_leaving_out(const SessionMsg& msg, Bytes& rest, std::vector<LeftOutBytes>& left_out);
// The number of bytes encode_session_msg_to appends, computed without encoding.
std::size_t encoded_session_msg_len(const SessionMsg& msg);
std::expected<SessionMsg, CodecError> decode_session_msg(std::span<const std::uint8_t> payload);

Bytes encode_handshake(const Handshake& msg);
std::expected<Handshake, CodecError> decode_handshake(std::span<const std::uint8_t> payload);

Bytes encode_input_event(const InputEvent& event);
std::expected<InputEvent, CodecError> decode_input_event(std::span<const std::uint8_t> payload);

}  // namespace tervalo::proto
