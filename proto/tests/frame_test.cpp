/*
 * Exercises the framing layer over real connected sockets: a 4-byte length, then the payload, with
 * typed messages encoded on top. Most tests build a Pair, write at one end, read at the other and
 * drive both through its run(), which blocks until the coroutine is done. Raw bytes are sent
 * directly when a test needs a header or an ending that the writer would not produce. Failures are
 * compared as WireError values, which tell a closed stream, an oversized frame, a codec error and
 * an I/O error apart.
 */
#include "tervalo/proto/frame.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <optional>

#include "hex_util.hpp"

namespace tervalo::proto {
namespace {

using testing::from_hex;
using testing::spaced_hex;
using Socket = asio::local::stream_protocol::socket;

// A connected pair of stream sockets on one io_context.
struct Pair {
  // Must stay declared before the sockets: they are constructed from it and have to be destroyed
  // first.
  asio::io_context io;
  Socket a{io};
  Socket b{io};
  Pair() { asio::local::connect_pair(a, b); }

  // Runs `task` to completion on the io_context and returns its result.
  template <class T>
  T run(asio::awaitable<T> task) {
    // Filled by the coroutine through a reference, which stays valid because this function does
    // not return before io.run() does.
    std::optional<T> result;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(task)); }, asio::detached);
    // An io_context that has run out of work is stopped, and a second run() would return at once;
    // restart() lets one Pair serve several tasks.
    io.restart();
    io.run();
    return std::move(*result);
  }

  // Writes synchronously and without a header of its own. Nobody reads meanwhile, so the bytes
  // must fit in the socket buffer.
  void send_raw(const Bytes& bytes) { asio::write(a, asio::buffer(bytes)); }
};

// i * 31 repeats every 256 bytes, so the second term adds 1 for each 4096-byte block. Byte 0 is 0
// and byte 4096 is 1, which makes swapped or repeated blocks visible.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
  return b;
}

TEST(Frame, RoundTripsPayloadSizesUpToTheInclusiveLimit) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300}, MAX_FRAME_LEN}) {
    Pair p;
    const Bytes payload = pattern(size);
    std::optional<std::expected<void, WireError>> written;
    std::optional<std::expected<Bytes, WireError>> read;
    // Writer and reader have to run together: the largest payload exceeds what the socket buffers,
    // so a writer on its own would wait forever.
    asio::co_spawn(
        p.io, [&]() -> asio::awaitable<void> { written = co_await write_frame(p.a, payload); }, asio::detached);
    asio::co_spawn(
        p.io, [&]() -> asio::awaitable<void> { read = co_await read_frame(p.b); }, asio::detached);
    p.io.run();
    ASSERT_TRUE(written && written->has_value()) << size;
    ASSERT_TRUE(read && read->has_value()) << size;
    // Compared as a bool, so that a mismatch does not print megabytes of payload.
    EXPECT_TRUE(**read == payload) << size;
  }
}

TEST(Frame, HeaderIsBigEndianLengthThenPayload) {
  Pair p;
  ASSERT_TRUE(p.run(write_frame(p.a, from_hex("AA BB"))).has_value());
  ASSERT_TRUE(p.run(write_frame(p.a, Bytes{})).has_value());
  // Two frames make 10 bytes: 4 + 2 for the first and a bare 4-byte header for the empty one.
  Bytes got(10);
  asio::read(p.b, asio::buffer(got));
  EXPECT_EQ(spaced_hex(got), "00 00 00 02 AA BB 00 00 00 00");
}

TEST(Frame, OversizedPayloadIsRefusedBeforeWriting) {
  Pair p;
  const Bytes payload(MAX_FRAME_LEN + 1);
  EXPECT_EQ(p.run(write_frame(p.a, payload)), std::unexpected(WireError::too_large(16777217)));

  // The in-place form counts the header as part of the buffer, so the payload length is the buffer
  // size less FRAME_HEADER_LEN, again one over the limit.
  Bytes frame(FRAME_HEADER_LEN + MAX_FRAME_LEN + 1);
  EXPECT_EQ(p.run(write_frame_in_place(p.a, std::span(frame))), std::unexpected(WireError::too_large(16777217)));

  p.a.close();  // nothing was sent: the reader sees a clean end
  EXPECT_EQ(p.run(read_frame(p.b)), std::unexpected(WireError::closed()));
}

TEST(Frame, InPlaceWriteFillsTheReservedHeader) {
  Pair p;
  // The first four bytes are room for the header; the length written there is 7 - 4 = 3.
  Bytes frame = {0, 0, 0, 0, 7, 8, 9};
  ASSERT_TRUE(p.run(write_frame_in_place(p.a, std::span(frame))).has_value());
  EXPECT_EQ(p.run(read_frame(p.b)), Bytes({7, 8, 9}));
}

// An end of stream counts as closed wherever it falls. An oversized length is refused from the
// header alone: 01 00 00 01 is 16777217, and waiting for its body would have given closed instead.
TEST(Frame, ReadRefusals) {
  struct Case {
    const char* sent;  // raw bytes, then the writer closes
    WireError error;
  };
  const Case cases[] = {
      {"", WireError::closed()},
      {"00 00", WireError::closed()},                   // inside the header
      {"00 00 00 05 01 02", WireError::closed()},       // inside the body
      {"01 00 00 01", WireError::too_large(16777217)},  // announced, body never read
      {"FF FF FF FF 00", WireError::too_large(4294967295)},
  };
  for (const Case& c : cases) {
    Pair p;
    p.send_raw(from_hex(c.sent));
    p.a.close();
    EXPECT_EQ(p.run(read_frame(p.b)), std::unexpected(c.error)) << c.sent;
  }
}

// A zero-length frame is valid framing, so the error comes from decoding no bytes. The stream
// stays at a frame boundary, and the same pair can be used again.
TEST(Frame, EmptyFrameDecodesAsNoMessage) {
  Pair p;
  p.send_raw(from_hex("00 00 00 00"));
  EXPECT_EQ(p.run(read_msg<Handshake>(p.b)), std::unexpected(WireError::codec(CodecError::InputEnded)));
  p.send_raw(from_hex("00 00 00 00"));
  EXPECT_EQ(p.run(read_msg<ServerMsg>(p.b)), std::unexpected(WireError::codec(CodecError::InputEnded)));
}

TEST(Frame, MessagesTravelOneFrameEach) {
  Pair p;
  const ClientMsg connect = client::Connect{PROTOCOL_VERSION, 123456789, std::nullopt};
  ASSERT_TRUE(p.run(write_msg(p.a, connect)).has_value());
  ASSERT_TRUE(p.run(write_msg(p.a, server::Paired{})).has_value());
  ASSERT_TRUE(p.run(write_msg(p.a, handshake::AuthFailed{AuthFailReason::Locked})).has_value());
  p.send_raw(from_hex("00 00 00 01 0A"));  // a server tag past the last variant

  // The target 123456789 travels as the varint 95 9A EF 3A, seven bits per byte with the lowest
  // first; the final 00 is the absent access key.
  EXPECT_EQ(p.run(read_frame(p.b)), from_hex("03 03 95 9A EF 3A 00"));
  EXPECT_EQ(p.run(read_msg<ServerMsg>(p.b)), ServerMsg{server::Paired{}});
  EXPECT_EQ(p.run(read_msg<Handshake>(p.b)), Handshake{handshake::AuthFailed{AuthFailReason::Locked}});
  EXPECT_EQ(p.run(read_msg<ServerMsg>(p.b)), std::unexpected(WireError::codec(CodecError::UnknownVariant)));
}

TEST(Frame, WritingToAClosedPeerIsAnIoError) {
  Pair p;
  p.b.close();
  const auto result = p.run(write_frame(p.a, pattern(1 << 20)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), WireError::Kind::Io);
}

// Here the reader's own socket is closed, which is an I/O error, unlike a peer that hangs up.
TEST(Frame, ReadOfAClosedSocketIsAnIoError) {
  Pair p;
  p.b.close();
  const auto result = p.run(read_frame(p.b));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), WireError::Kind::Io);
}

TEST(Frame, CancellingAWaitingReadEndsIt) {
  using namespace asio::experimental::awaitable_operators;
  Pair p;
  auto race = [&]() -> asio::awaitable<std::expected<Bytes, WireError>> {
    asio::steady_timer timer(p.io, std::chrono::milliseconds(20));
    // The operator finishes with the first side to complete and cancels the other; index 0 means
    // the read won.
    auto outcome = co_await (read_frame(p.b) || timer.async_wait(asio::use_awaitable));
    if (outcome.index() == 0) co_return std::get<0>(outcome);
    co_return std::unexpected(WireError::closed());  // the deadline won, as expected
  };
  EXPECT_EQ(p.run(race()), std::unexpected(WireError::closed()));
  // The abandoned read left nothing pending; the socket still works for the test's purposes.
  p.send_raw(from_hex("00 00 00 01 2A"));
  EXPECT_EQ(p.run(read_frame(p.b)), Bytes{0x2A});
}

TEST(Frame, WorksOverTcpLoopback) {
  asio::io_context io;
  // Port 0 lets the system pick a free port, which connect() then takes from the acceptor.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket near(io);
  near.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket far = acceptor.accept();

  const ClientMsg join = client::Join{Bytes{1, 2, 3}};
  std::optional<std::expected<ClientMsg, WireError>> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await write_msg(near, join);
        got = co_await read_msg<ClientMsg>(far);
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, join);
}

}  // namespace
}  // namespace tervalo::proto
