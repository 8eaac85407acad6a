/*
 * Checks the binary codec of the client, server, session and handshake messages and of the bare
 * input event. Typed tests run the same rules over the shared samples of each family: round trip,
 * truncation, trailing bytes and unknown tags. Fixed byte strings then pin the wire format, which
 * a round trip alone cannot do, since an encoder and decoder changed together would still agree.
 * The rest covers the session encoder's other forms (length only, append, long strings left out)
 * and the exact error for each kind of bad input.
 */
#include "tervalo/proto/messages.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "message_samples.hpp"
#include "tervalo/proto/debug.hpp"
#include "hex_util.hpp"

namespace tervalo::proto {
namespace {

using testing::from_hex;
using testing::spaced_hex;

// The four families and the bare input event, driven alike.
template <class M, Bytes (*Encode)(const M&), std::expected<M, CodecError> (*Decode)(std::span<const std::uint8_t>),
          std::vector<M> (*Samples)()>
struct Family {
  using Msg = M;
  // The codec functions are template arguments, so each family is a distinct type, and pairing an
  // encoder with the decoder of another message type does not compile. These wrappers give the
  // typed tests one set of names to call.
  static Bytes encode(const Msg& m) { return Encode(m); }
  static auto decode(std::span<const std::uint8_t> p) { return Decode(p); }
  static std::vector<Msg> samples() { return Samples(); }
};
using ClientFamily = Family<ClientMsg, encode_client_msg, decode_client_msg, samples::client_msgs>;
using ServerFamily = Family<ServerMsg, encode_server_msg, decode_server_msg, samples::server_msgs>;
using SessionFamily = Family<SessionMsg, encode_session_msg, decode_session_msg, samples::session_msgs>;
using HandshakeFamily = Family<Handshake, encode_handshake, decode_handshake, samples::handshakes>;
using InputFamily = Family<InputEvent, encode_input_event, decode_input_event, samples::input_events>;

// The fixture is empty because everything a test needs comes from its type parameter. Googletest
// only requires a class template here.
template <class F>
class EveryFamily : public ::testing::Test {};
using Families = ::testing::Types<ClientFamily, ServerFamily, SessionFamily, HandshakeFamily, InputFamily>;
// Instantiates each TYPED_TEST below once per family, so adding a family to the list is enough to
// run all of them on it.
TYPED_TEST_SUITE(EveryFamily, Families);

TYPED_TEST(EveryFamily, SamplesCoverEveryVariant) {
  // Collects distinct variant indices. They all lie below the variant's size, so a set of that
  // size means that no alternative is left out.
  std::set<std::size_t> seen;
  for (const auto& msg : TypeParam::samples()) seen.insert(msg.index());
  EXPECT_EQ(seen.size(), std::variant_size_v<typename TypeParam::Msg>);
}

TYPED_TEST(EveryFamily, EveryVariantRoundTrips) {
  for (const auto& msg : TypeParam::samples()) {
    const Bytes encoded = TypeParam::encode(msg);
    // Guards the read of encoded[0] on the next line. The tag is a varint, but these families have
    // fewer than 128 alternatives, so it fits in one byte.
    ASSERT_FALSE(encoded.empty());
    EXPECT_EQ(encoded[0], msg.index()) << "the first byte is the tag";
    const auto decoded = TypeParam::decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << debug_string(msg);
    EXPECT_EQ(*decoded, msg) << debug_string(msg);
  }
}

// Each cut must report InputEnded and no other error, so that a short payload can be told from a
// corrupt one. FrameAck{300} is 04 AC 02; cut after two bytes, it stops inside a varint whose
// continuation bit promises another byte.
TYPED_TEST(EveryFamily, EveryProperPrefixEndsTheInput) {
  for (const auto& msg : TypeParam::samples()) {
    const Bytes encoded = TypeParam::encode(msg);
    for (std::size_t n = 0; n < encoded.size(); ++n) {
      const auto decoded = TypeParam::decode(std::span(encoded).first(n));
      ASSERT_FALSE(decoded.has_value()) << debug_string(msg) << " cut at " << n;
      EXPECT_EQ(decoded.error(), CodecError::InputEnded) << debug_string(msg) << " cut at " << n;
    }
  }
}

TYPED_TEST(EveryFamily, BytesAfterAMessageAreIgnored) {
  for (const auto& msg : TypeParam::samples()) {
    Bytes encoded = TypeParam::encode(msg);
    // The added bytes could pass for an absent option, a varint start or a bad option tag, so a
    // decoder that read past its last field would be likely to show it. It also means that a
    // successful decode does not prove the payload had the exact length.
    for (const std::uint8_t extra : {0x00, 0xFF, 0x02}) encoded.push_back(extra);
    const auto decoded = TypeParam::decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << debug_string(msg);
    EXPECT_EQ(*decoded, msg);
  }
}

TYPED_TEST(EveryFamily, TagPastTheLastVariantIsUnknown) {
  // Indices start at 0, so the count is the first unused tag. The session family has 26
  // alternatives, so this is 0x1A there. The payload 80 01 is the varint 128, a tag spelled in two
  // bytes.
  const auto count = static_cast<std::uint8_t>(std::variant_size_v<typename TypeParam::Msg>);
  for (const Bytes& payload : {Bytes{count}, Bytes{count, 0, 0, 0}, Bytes{0x7F}, from_hex("80 01")}) {
    const auto decoded = TypeParam::decode(payload);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), CodecError::UnknownVariant);
  }
}

TEST(MessageBytes, KnownEncodings) {
  using namespace session;
  struct Case {
    Bytes encoded;
    const char* expected;
  };
  // Integers are varints with the low seven bits first: 300 is 2 * 128 + 44, giving AC 02. Signed
  // values are zigzag coded first, so 10 becomes 20 (14) and -1 becomes 1. Strings and lists carry
  // a count in front, and an optional starts with 00 or 01. Rows that use PROTOCOL_VERSION expect
  // the byte 03, so raising the version means updating them. A changed byte in this table is a
  // change of the wire format.
  const Case cases[] = {
      // Server link.
      {encode_client_msg(client::Ping{}), "02"},
      {encode_client_msg(client::RequestUpdate{1}), "05 01"},
      {encode_client_msg(client::Connect{PROTOCOL_VERSION, 123456789, std::nullopt}), "03 03 95 9A EF 3A 00"},
      {encode_client_msg(client::Connect{PROTOCOL_VERSION, 1, "k"}), "03 03 01 01 01 6B"},
      {encode_client_msg(client::Register{3, Bytes{9}, std::nullopt, "h", "", "os", "v"}),
       "00 03 01 09 00 01 68 00 02 6F 73 01 76"},
      {encode_client_msg(client::Register{3, Bytes{9}, "ab", "h", "", "os", "v"}),
       "00 03 01 09 01 02 61 62 01 68 00 02 6F 73 01 76"},
      {encode_server_msg(server::Error{ServerErrorCode::Busy, "x"}), "05 08 01 78"},
      {encode_server_msg(server::Registered{4294967296ULL}), "01 80 80 80 80 10"},
      // Session.
      {encode_session_msg(Accepted{}), "00"},
      {encode_session_msg(RequestKeyframe{}), "07"},
      {encode_session_msg(Bye{""}), "19 00"},
      {encode_session_msg(FrameAck{300}), "04 AC 02"},
      {encode_session_msg(SetQuality{20, 70}), "06 14 46"},
      {encode_session_msg(session::HostInfo{proto::HostInfo{"a", "b", {}, 0, {true, false, true}}}),
       "02 01 61 01 62 00 00 01 00 01"},
      {encode_session_msg(DirListing{1, "", {DirEntry{"d", true, 0, std::nullopt}}, std::nullopt}),
       "0C 01 00 01 01 64 01 00 00 00"},
      {encode_session_msg(DirListing{1, "", {DirEntry{"d", false, 5, -1}}, "e"}),
       "0C 01 00 01 01 64 00 05 01 01 01 01 65"},
      {encode_session_msg(Frame{VideoFrame{1, 0, 2, 3, true, {Tile{0, 64, 1, 1, Bytes{0xFF}}}}}),
       "03 01 00 02 03 01 01 00 40 01 01 01 FF"},
      // Input events inside Input.
      {encode_session_msg(Input{input::MouseMove{10, -1}}), "08 00 14 01"},
      {encode_session_msg(Input{input::MouseButton{MouseButtonKind::Left, true}}), "08 01 00 01"},
      {encode_session_msg(Input{input::MouseButton{MouseButtonKind::Forward, false}}), "08 01 04 00"},
      {encode_session_msg(Input{input::Key{"KeyA", true}}), "08 03 04 4B 65 79 41 01"},
      {encode_session_msg(Input{input::ReleaseAll{}}), "08 05"},
      {encode_session_msg(Input{input::SecureAttention{}}), "08 06"},
      {encode_input_event(input::Wheel{0, -1}), "02 00 01"},
      // Handshake.
      {encode_handshake(handshake::AuthFailed{AuthFailReason::Locked}), "03 01"},
      {encode_handshake(handshake::AuthFailed{AuthFailReason::BadVersion}), "03 03"},
      {encode_handshake(handshake::ClientHello{3, AuthKind::Approval, "v", Bytes{1, 2}}), "00 03 02 01 76 02 01 02"},
  };
  // The index identifies the failing row, counted from 0. EXPECT lets the loop go on, so one run
  // shows every row that changed.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(spaced_hex(cases[i].encoded), cases[i].expected) << "case " << i;
}

TEST(MessageBytes, DirEntryModifiedEndsTheRecord) {
  // The absent error takes the message's final byte, so the range from end - 3 to end - 1 holds
  // the two bytes before it.
  auto tail = [](std::optional<std::int64_t> modified) {
    const Bytes b = encode_session_msg(session::DirListing{0, "", {DirEntry{"n", false, 0, modified}}, std::nullopt});
    return spaced_hex(Bytes(b.end() - 3, b.end() - 1));  // the entry's last two bytes, before `error`
  };
  EXPECT_EQ(tail(std::nullopt), "00 00");  // size 0, then absent
  // The first 01 says that a value is present and the second is -1 in zigzag form. The entry has
  // no end marker, so the option tag must be written even when the time is absent.
  EXPECT_EQ(tail(-1), "01 01");
}

// The computed length must match the encoder exactly for each sample, including multi-byte varints
// and nested lists. A field added to a message has to be counted in both.
TEST(MessageBytes, SessionLengthIsKnownBeforeEncoding) {
  for (const SessionMsg& msg : samples::session_msgs()) {
    EXPECT_EQ(encoded_session_msg_len(msg), encode_session_msg(msg).size()) << debug_string(msg);
  }
}

// This form appends and must not clear the buffer, so a caller can put its own bytes in front of
// the message.
TEST(MessageBytes, SessionAppendKeepsWhatIsAlreadyThere) {
  Bytes out = {0xAA, 0xBB, 0xCC, 0xDD};
  encode_session_msg_to(session::FrameAck{300}, out);
  EXPECT_EQ(spaced_hex(out), "AA BB CC DD 04 AC 02");
}

// Long byte strings between and after short fields, beside the samples (whose strings are short).
TEST(MessageBytes, LeavingOutLongStringsKeepsTheirPlaces) {
  // The tiles sit around the threshold: exactly at it, one byte below, and three times it. The
  // middle one is too short to be left out, so its bytes have to stay in rest, between two tiles
  // that may be left out.
  session::Frame frame;
  frame.frame.seq = 9;
  frame.frame.tiles.push_back({1, 2, 64, 64, Bytes(Writer::LEAVE_OUT_MIN, 0x11)});
  frame.frame.tiles.push_back({3, 4, 8, 8, Bytes(Writer::LEAVE_OUT_MIN - 1, 0x22)});
  frame.frame.tiles.push_back({5, 6, 64, 64, Bytes(3 * Writer::LEAVE_OUT_MIN, 0x33)});
  std::vector<SessionMsg> messages = samples::session_msgs();
  messages.push_back(frame);
  // Placed last on purpose: the check after the loop expects exactly one left-out string from this
  // message.
  messages.push_back(session::FileChunk{7, 1u << 30, Bytes(70000, 0x44)});
  // Both outputs start with stale content and are reused for each message. The comparison in the
  // loop holds only if every call replaces what was there.
  Bytes rest = {0xEE};
  std::vector<LeftOutBytes> left_out(1);
  for (const SessionMsg& msg : messages) {
    encode_session_msg_leaving_out(msg, rest, left_out);
    Bytes whole;
    std::size_t rest_taken = 0;
    // Rebuilds the message by merging rest with the left-out strings. A string's at is its offset
    // in the whole message, not in rest. With 10 bytes of rest and 100-byte strings at 4 and 110,
    // the first step takes rest 0 to 4 and reaches length 104; the second takes 110 - 104 = 6
    // more, rest 4 to 10.
    for (const LeftOutBytes& left : left_out) {
      EXPECT_GE(left.bytes.size(), Writer::LEAVE_OUT_MIN);
      // Entries must come in ascending order. A smaller offset would make the unsigned subtraction
      // below wrap to a huge count, so the test stops here instead.
      ASSERT_GE(left.at, whole.size());
      const std::size_t upto = rest_taken + (left.at - whole.size());
      whole.insert(whole.end(), rest.begin() + static_cast<std::ptrdiff_t>(rest_taken),
                   rest.begin() + static_cast<std::ptrdiff_t>(upto));
      whole.insert(whole.end(), left.bytes.begin(), left.bytes.end());
      rest_taken = upto;
    }
    // Whatever follows the last left-out string, or the whole message if none was left out.
    whole.insert(whole.end(), rest.begin() + static_cast<std::ptrdiff_t>(rest_taken), rest.end());
    EXPECT_EQ(whole, encode_session_msg(msg)) << debug_string(msg);
  }
  EXPECT_EQ(left_out.size(), 1u) << "the chunk's data, and nothing left from before";
}

TEST(MessageDecode, Refusals) {
  struct Case {
    const char* family;
    const char* payload;
    CodecError error;
  };
  // Each payload is valid up to the byte that should be refused. In the overflow row nine FF bytes
  // fill 63 bits, so the tenth may only add one more bit, and 02 does not fit. In the UTF-8 row C3
  // opens a two-byte character, but 28 is not a continuation byte.
  const Case cases[] = {
      {"server", "", CodecError::InputEnded},
      {"server", "0A", CodecError::UnknownVariant},
      {"server", "05 09 00", CodecError::UnknownVariant},  // Error with code 9
      {"server", "01 FF FF FF FF FF FF FF FF FF 02", CodecError::VarintOverflow},
      {"server", "03 00 02 C3 28", CodecError::InvalidUtf8},
      {"client", "06", CodecError::UnknownVariant},
      {"client", "00 03 00 02", CodecError::InvalidOptionTag},
      {"session", "", CodecError::InputEnded},
      {"session", "1A", CodecError::UnknownVariant},
      {"session", "08 07", CodecError::UnknownVariant},        // InputEvent index 7
      {"session", "08 01 05 00", CodecError::UnknownVariant},  // MouseButtonKind index 5
      {"session", "08 01 00 02", CodecError::InvalidBool},
      {"session", "0C 00 00 00 02", CodecError::InvalidOptionTag},
      {"session", "0C 00 00 01 01 61 00 00 02", CodecError::InvalidOptionTag},  // DirEntry.modified
      // A tile count far beyond what is left: refused once the input runs out, with no big allocation.
      {"session", "03 01 00 02 03 01 FF FF FF FF FF FF FF FF FF 01 00", CodecError::InputEnded},
      {"session", "11 01 00 80 80 80 80 80 20 00", CodecError::InputEnded},  // FileChunk of 2^40 bytes
      {"handshake", "04", CodecError::UnknownVariant},
      {"handshake", "00 03 03 00 00", CodecError::UnknownVariant},  // AuthKind 3
      {"handshake", "03 04", CodecError::UnknownVariant},           // AuthFailReason 4
      {"input", "07", CodecError::UnknownVariant},
  };
  for (const Case& c : cases) {
    const Bytes payload = from_hex(c.payload);
    const std::string family = c.family;
    // Stays empty if the payload decodes or if the family name matches none of the five, so the
    // ASSERT below also catches a mistyped row.
    std::optional<CodecError> error;
    // Generic because each decoder returns a different expected type; only the error type is
    // common to them.
    auto keep = [&](const auto& r) {
      if (!r) error = r.error();
    };
    if (family == "server") keep(decode_server_msg(payload));
    if (family == "client") keep(decode_client_msg(payload));
    if (family == "session") keep(decode_session_msg(payload));
    if (family == "handshake") keep(decode_handshake(payload));
    if (family == "input") keep(decode_input_event(payload));
    ASSERT_TRUE(error.has_value()) << c.family << " " << c.payload;
    EXPECT_EQ(*error, c.error) << c.family << " " << c.payload;
  }
}

TEST(MessageDecode, AcceptsWhatLaterChecksRefuse) {
  // Lengths of keys, tags and digests are the users' concern, not the decoder's.
  const auto confirm = decode_handshake(encode_handshake(handshake::Confirm{samples::bytes_of(31)}));
  ASSERT_TRUE(confirm.has_value());
  EXPECT_EQ(std::get<handshake::Confirm>(*confirm).mac.size(), 31U);

  // FF FF FF FF 0F is 4294967295. The 33 44 after it is not part of the message and is ignored.
  const auto registered = decode_server_msg(from_hex("01 FF FF FF FF 0F 33 44"));
  ASSERT_TRUE(registered.has_value());
  EXPECT_EQ(std::get<server::Registered>(*registered).id, 4294967295ULL);

  // Seven zero bytes after the tag make two empty strings, no displays, display 0 and three false
  // permissions.
  const auto empty_info = decode_session_msg(from_hex("02 00 00 00 00 00 00 00"));
  ASSERT_TRUE(empty_info.has_value());
  EXPECT_TRUE(std::get<session::HostInfo>(*empty_info).info.displays.empty());
}

TEST(MessageDecode, LargeTileListRoundTrips) {
  // The loop lays 64 by 64 tiles on a 64 by 64 grid that fills the 4096 by 4096 frame: tile 65
  // lands at 64, 64 and the last, 4095, at 4032, 4032. The count 4096 takes two bytes, 80 20.
  session::Frame frame{VideoFrame{9, 0, 4096, 4096, true, {}}};
  for (std::uint32_t i = 0; i < 4096; ++i)
    frame.frame.tiles.push_back(Tile{i % 64 * 64, i / 64 * 64, 64, 64, Bytes{1, 2, 3}});
  const auto decoded = decode_session_msg(encode_session_msg(frame));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::get<session::Frame>(*decoded), frame);
}

}  // namespace
}  // namespace tervalo::proto
