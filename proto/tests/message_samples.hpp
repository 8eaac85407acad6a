/*
 * Builds fixed message values, with one function per message family, each returning a fresh
 * vector. The session list reuses the input events and the sample host info, so an event added
 * there is also exercised inside a session message. The contents are deterministic, which lets a
 * failure be reproduced. The coverage test in messages_test.cpp requires each variant alternative
 * to appear, so a new message type needs an entry here.
 */
#pragma once

// One or more values of every variant of every message family, with awkward contents (empty and
// non-ASCII texts, extreme integers, absent and present optionals). Shared by the round-trip tests
// and by the fuzzers' seed corpus.

#include <cstdint>
#include <limits>
#include <vector>

#include "tervalo/proto/handshake.hpp"
#include "tervalo/proto/input_event.hpp"
#include "tervalo/proto/server_link.hpp"
#include "tervalo/proto/session_msg.hpp"

namespace tervalo::proto::samples {

// Counts up from first and wraps at 256: bytes_of(20, 0xF0) runs from F0 to FF and then 00 to 03.
// An n of 0 gives an empty string.
inline Bytes bytes_of(std::size_t n, std::uint8_t first = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

// Tests look at the variant index of each value, not at its place in this list, so the order is
// free.
inline std::vector<InputEvent> input_events() {
  using namespace input;
  return {
      MouseMove{10, -1},
      MouseMove{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
      MouseButton{MouseButtonKind::Left, true},
      MouseButton{MouseButtonKind::Forward, false},
      Wheel{0, -1},
      Key{"KeyA", true},
      Key{"", false},
      Text{"ñ日本🙂"},
      ReleaseAll{},
      SecureAttention{},
  };
}

// The second display has a negative origin, a fractional scale and quotes in its name, for signed
// fields and for printers that must escape text.
inline HostInfo sample_host_info() {
  return HostInfo{
      .hostname = "pc-de-Ana",
      .os = "Linux",
      .displays = {DisplayInfo{0, "DP-1", 0, 0, 1920, 1080, 1.0F, true},
                   DisplayInfo{1, "HDMI \"2\"", -1280, -200, 1280, 1024, 1.25F, false}},
      .current_display = 1,
      .permissions = Permissions{true, false, true},
  };
}

inline std::vector<SessionMsg> session_msgs() {
  using namespace session;
  // HostInfo has to be qualified: with the using directive above, the bare name could mean either
  // the session message or the proto struct it wraps. Sizes such as 300 matter because lengths
  // above 127 take more than one byte on the wire.
  std::vector<SessionMsg> out = {
      Accepted{},
      Rejected{},
      session::HostInfo{sample_host_info()},
      session::HostInfo{proto::HostInfo{}},
      Frame{VideoFrame{1, 0, 1920, 1080, true, {Tile{0, 0, 64, 64, bytes_of(20, 0xF0)}, Tile{64, 0, 64, 64, {}}}}},
      Frame{VideoFrame{std::numeric_limits<std::uint64_t>::max(), 3, 0, 0, false, {}}},
      FrameAck{300},
      SelectDisplay{2},
      SetQuality{20, 70},
      RequestKeyframe{},
      Clipboard{"línea 1\nlínea 2"},
      Chat{""},
      ListDir{7, "C:\\Users"},
      DirListing{7,
                 "/home",
                 {DirEntry{"a.txt", false, 12, 1700000000}, DirEntry{"dir", true, 0, -1},
                  DirEntry{"x", false, 1, std::nullopt}},
                 std::nullopt},
      DirListing{8, "/root", {}, "acceso denegado"},
      FileRequest{2, "/tmp/f.bin"},
      FileOffer{1, "informe.pdf", 1ULL << 40},
      FileAccept{1},
      FileReject{1, "cancelado"},
      FileChunk{1, 65536, bytes_of(300)},
      FileDone{1, bytes_of(32)},
      FileCancel{std::numeric_limits<std::uint32_t>::max()},
      ClipPasteBegin{5},
      ClipPasteFile{5, 4, "foto.png", 1234},
      ClipPasteCommit{5},
      Ping{1766000000000},
      Pong{0},
      Bye{"adiós"},
  };
  // The list above holds no Input message. This loop supplies that alternative, once for each of
  // the ten input events.
  for (const InputEvent& event : input_events()) out.emplace_back(Input{event});
  return out;
}

// Register and Connect each appear with their optional text absent and present, since the two
// cases are encoded differently.
inline std::vector<ClientMsg> client_msgs() {
  using namespace client;
  return {
      Register{PROTOCOL_VERSION, bytes_of(32), std::nullopt, "pc", "", "Linux", "0.1.0"},
      Register{PROTOCOL_VERSION, bytes_of(32), "clave", "equipo-ñ", "", "Linux", "0.1.0"},
      Proof{bytes_of(64)},
      Ping{},
      Connect{PROTOCOL_VERSION, 123456789, std::nullopt},
      Connect{PROTOCOL_VERSION, 999999999, "clave"},
      Join{bytes_of(16)},
      RequestUpdate{1},
  };
}

// The largest 64-bit id needs the longest varint, ten bytes of seven bits each.
inline std::vector<ServerMsg> server_msgs() {
  using namespace server;
  return {
      Challenge{bytes_of(32)},
      Registered{123456789},
      Registered{std::numeric_limits<std::uint64_t>::max()},
      Pong{},
      Incoming{bytes_of(16), "203.0.113.5:50000"},
      Paired{},
      Error{ServerErrorCode::Offline, "el equipo no está conectado"},
      Error{ServerErrorCode::Busy, ""},
      LatestBuild{3, 17},
      UpdateChunk{bytes_of(100)},
      UpdateEnd{bytes_of(32), bytes_of(64)},
      UpdateUnavailable{},
  };
}

// The second hello has an empty name and empty message bytes. The codec must carry it unchanged,
// as it does not judge lengths.
inline std::vector<Handshake> handshakes() {
  using namespace handshake;
  return {
      ClientHello{PROTOCOL_VERSION, AuthKind::OneTimePassword, "técnico", bytes_of(33)},
      ClientHello{PROTOCOL_VERSION, AuthKind::Approval, "", {}},
      HostHello{PROTOCOL_VERSION, bytes_of(33)},
      Confirm{bytes_of(32)},
      AuthFailed{AuthFailReason::Locked},
      AuthFailed{AuthFailReason::BadVersion},
  };
}

}  // namespace tervalo::proto::samples
