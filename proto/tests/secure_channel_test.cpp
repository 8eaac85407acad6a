#include "tervalo/proto/secure_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>
#include <asio/use_future.hpp>

#include "hex_util.hpp"
#include "tervalo/proto/frame.hpp"
#include "tervalo/proto/messages.hpp"

namespace tervalo::proto {

// Reaches the counters directly, so that their limits can be tested without 2^64 frames.
struct SecureChannelTestAccess {
  static void set_counter(SecureHalf& half, std::uint64_t c) { half.counter_ = c; }
};

namespace {

using Socket = asio::ip::tcp::socket;
using SocketPtr = std::shared_ptr<Socket>;

SessionKeys test_keys() {
  crypto::Key32 shared{};
  shared[3] = 0x5a;
  return derive_session_keys(shared, AuthKind::OneTimePassword);
}

SessionMsg chat(std::string text) { return session::Chat{std::move(text)}; }

class SecureChannel : public ::testing::Test {
 protected:
  // Two ends of one real TCP connection on 127.0.0.1, each on its own strand.
  std::pair<SocketPtr, SocketPtr> connected_pair() {
    asio::ip::tcp::acceptor acceptor(ctx_, {asio::ip::make_address("127.0.0.1"), 0});
    auto a = std::make_shared<Socket>(asio::make_strand(ctx_));
    auto b = std::make_shared<Socket>(asio::make_strand(ctx_));
    a->connect(acceptor.local_endpoint());
    acceptor.accept(*b);
    return {a, b};
  }

  // Drives the context until `done` is ready (bounded, so a fault cannot hang the suite).
  template <class T>
  T finish(std::future<T> done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (ctx_.stopped()) ctx_.restart();
      ctx_.run_one_for(std::chrono::milliseconds(100));
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "coroutine did not finish";
        std::abort();
      }
    }
    return done.get();
  }
  template <class T>
  std::future<T> start(asio::awaitable<T> task) {
    return asio::co_spawn(ctx_, std::move(task), asio::use_future);
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return finish(start(std::move(task)));
  }

  std::expected<void, WireError> send(SecureWriter& w, const SessionMsg& m) { return run(w.send(m)); }
  std::expected<SessionMsg, WireError> recv(SecureReader& r) { return run(r.recv()); }
  Bytes read_raw(Socket& s) {
    auto f = run(read_frame(s));
    EXPECT_TRUE(f);
    return f ? *f : Bytes{};
  }
  void write_raw(Socket& s, const Bytes& payload) {
    EXPECT_TRUE(run(write_frame(s, std::span<const std::uint8_t>(payload))));
  }

  static void expect_error(const std::expected<SessionMsg, WireError>& r, WireError::Kind kind, const char* what) {
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().kind(), kind) << what << ": " << r.error().debug();
  }

  asio::io_context ctx_;
  SessionKeys keys_ = test_keys();
};

TEST_F(SecureChannel, ViewerAndHostOpenEachOthersFrames) {
  auto [viewer_sock, host_sock] = connected_pair();
  auto [viewer_out, viewer_in] = split_secure(viewer_sock, keys_, Side::Viewer);
  auto [host_out, host_in] = split_secure(host_sock, keys_, Side::Host);

  session::Frame frame;
  frame.frame.seq = 7;
  frame.frame.tiles.push_back({0, 0, 64, 64, Bytes(5000, 0xab)});
  const std::vector<SessionMsg> messages = {chat("hola"), session::Ping{42}, frame, session::Bye{""}};
  for (const SessionMsg& m : messages) ASSERT_TRUE(send(viewer_out, m));
  for (const SessionMsg& m : messages) {
    auto got = recv(host_in);
    ASSERT_TRUE(got) << got.error().debug();
    EXPECT_EQ(*got, m);
  }
  ASSERT_TRUE(send(host_out, chat("de vuelta")));
  auto back = recv(viewer_in);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, chat("de vuelta"));
  EXPECT_EQ(viewer_out.counter(), messages.size());
  EXPECT_EQ(host_in.counter(), messages.size());
  EXPECT_EQ(host_out.counter(), 1u);
  EXPECT_EQ(viewer_in.counter(), 1u);
}

TEST_F(SecureChannel, FrameLayoutIsCiphertextThenTagUnderTheDirectionKey) {
  auto [a, b] = connected_pair();
  auto [viewer_out, viewer_in] = split_secure(a, keys_, Side::Viewer);
  auto [host_out, host_in] = split_secure(b, keys_, Side::Host);

  struct Case {
    SecureWriter& writer;
    Socket& peer;
    const crypto::Key32& key;
    std::uint64_t counter;
    std::string nonce_tail;  // last two nonce bytes, hex
    SessionMsg message;
  };
  // Long byte strings are sealed straight from the message, the fields around them from their encoding.
  session::Frame frame;
  frame.frame.seq = 3;
  frame.frame.tiles.push_back({0, 0, 64, 64, Bytes(70000, 0xab)});
  frame.frame.tiles.push_back({64, 0, 64, 64, Bytes(5001, 0xcd)});
  const Case cases[] = {{viewer_out, *b, keys_.viewer_key, 0, "0000", chat("marco 0")},
                        {viewer_out, *b, keys_.viewer_key, 1, "0001", session::FileChunk{2, 1u << 20, Bytes(4096, 7)}},
                        {viewer_out, *b, keys_.viewer_key, 258, "0102", frame},
                        {host_out, *a, keys_.host_key, 0, "0000", chat("marco host")}};
  for (const Case& c : cases) {
    SecureChannelTestAccess::set_counter(c.writer, c.counter);
    const SessionMsg& m = c.message;
    ASSERT_TRUE(send(c.writer, m));
    Bytes payload = read_raw(c.peer);
    const Bytes plain = encode_session_msg(m);
    ASSERT_EQ(payload.size(), plain.size() + 16);

    const crypto::AeadNonce nonce = frame_nonce(c.counter);
    EXPECT_EQ(to_hex(std::span(nonce).last(2)), c.nonce_tail);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(nonce[i], 0) << i;
    crypto::AeadTag tag;
    std::copy(payload.end() - 16, payload.end(), tag.begin());
    std::span<std::uint8_t> body(payload.data(), payload.size() - 16);
    ASSERT_TRUE(crypto::aead_open_in_place(c.key, nonce, body, tag)) << c.counter;
    EXPECT_TRUE(std::equal(body.begin(), body.end(), plain.begin()));
  }
}

TEST_F(SecureChannel, FramesFromTheOwnWriterDoNotOpen) {
  auto [a, b] = connected_pair();
  auto [viewer_out, viewer_in] = split_secure(a, keys_, Side::Viewer);
  ASSERT_TRUE(send(viewer_out, chat("eco")));
  // Bounce the sealed frame back unchanged.
  write_raw(*b, read_raw(*b));
  expect_error(recv(viewer_in), WireError::Kind::Crypto, "own frame");
  EXPECT_EQ(viewer_in.counter(), 0u);
}

// Frames sealed by a viewer writer on one connection, captured raw, then delivered (as they are or
// altered) to a host reader on a second connection.
class Delivery : public SecureChannel {
 protected:
  void SetUp() override {
    std::tie(seal_side_, capture_) = connected_pair();
    std::tie(deliver_, open_side_) = connected_pair();
    writer_.emplace(seal_side_, keys_.viewer_key);
    reader_.emplace(open_side_, keys_.viewer_key);
  }
  Bytes seal(const SessionMsg& m) {
    EXPECT_TRUE(send(*writer_, m));
    return read_raw(*capture_);
  }
  std::expected<SessionMsg, WireError> deliver(const Bytes& payload) {
    write_raw(*deliver_, payload);
    return recv(*reader_);
  }

  SocketPtr seal_side_, capture_, deliver_, open_side_;
  std::optional<SecureWriter> writer_;
  std::optional<SecureReader> reader_;
};

TEST_F(Delivery, AnyFlippedBitIsRefusedAndTheCounterStays) {
  const Bytes genuine = seal(chat("datos importantes"));
  for (std::size_t pos : {std::size_t{0}, genuine.size() / 2, genuine.size() - 17, genuine.size() - 16,
                          genuine.size() - 1}) {
    for (std::uint8_t bit : {0x01, 0x80}) {
      Bytes altered = genuine;
      altered[pos] ^= bit;
      expect_error(deliver(altered), WireError::Kind::Crypto, "flipped bit");
      EXPECT_EQ(reader_->counter(), 0u);
    }
  }
  // The reader is still where it was: the genuine frame opens.
  auto ok = deliver(genuine);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, chat("datos importantes"));
  EXPECT_EQ(reader_->counter(), 1u);
}

// Frames reach the reader several to one read, or cut anywhere (inside a header too), and after
// a frame large enough to release the reader's buffer; each opens once, in order.
TEST_F(Delivery, FramesArrivingTogetherOrInPiecesOpenInOrder) {
  const std::vector<SessionMsg> messages = {chat("a"), session::Ping{1}, chat(std::string(5000, 'b')),
                                            session::FileChunk{1, 0, Bytes(5u << 20, 3)}, chat("c"),
                                            session::Ping{2}, chat("d")};
  Bytes stream;
  for (const SessionMsg& m : messages) {
    auto write_task = start(writer_->send(m));
    const Bytes payload = read_raw(*capture_);
    ASSERT_TRUE(finish(std::move(write_task)));
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(payload.size() >> 24),
                                    static_cast<std::uint8_t>(payload.size() >> 16),
                                    static_cast<std::uint8_t>(payload.size() >> 8),
                                    static_cast<std::uint8_t>(payload.size())};
    stream.insert(stream.end(), std::begin(header), std::end(header));
    stream.insert(stream.end(), payload.begin(), payload.end());
  }
  // Cuts: inside the first header, after two whole frames and part of a third, inside the large
  // frame (whose reading releases the buffer with the next frames read ahead), inside a later
  // frame, and the end. A pause after each piece lets the reader take what has come.
  const std::size_t first_small = 4 + (std::size_t{stream[2]} << 8 | stream[3]);
  const std::size_t cuts[] = {2, 2 * first_small + 7, 8000, 8000 + (3u << 20), stream.size() - 30, stream.size()};
  auto feed = [&]() -> asio::awaitable<void> {
    std::size_t sent = 0;
    for (const std::size_t cut : cuts) {
      co_await asio::async_write(*deliver_, asio::buffer(stream.data() + sent, cut - sent), asio::use_awaitable);
      sent = cut;
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
      co_await pause.async_wait(asio::use_awaitable);
    }
  };
  auto fed = start(feed());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    auto got = recv(*reader_);
    ASSERT_TRUE(got) << i << ": " << got.error().debug();
    EXPECT_EQ(*got, messages[i]) << i;
  }
  finish(std::move(fed));
  EXPECT_EQ(reader_->counter(), messages.size());
}

TEST_F(Delivery, ReplayedReorderedDroppedAndForeignFramesAreRefused) {
  const Bytes f0 = seal(chat("uno"));
  const Bytes f1 = seal(chat("dos"));
  const Bytes f2 = seal(chat("tres"));

  expect_error(deliver(f1), WireError::Kind::Crypto, "reordered (or f0 dropped)");
  ASSERT_TRUE(deliver(f0));
  expect_error(deliver(f0), WireError::Kind::Crypto, "replayed");
  ASSERT_TRUE(deliver(f1));

  // Sealed under another session's key.
  crypto::Key32 other_shared{};
  other_shared[0] = 1;
  const SessionKeys other = derive_session_keys(other_shared, AuthKind::OneTimePassword);
  writer_.emplace(seal_side_, other.viewer_key);
  SecureChannelTestAccess::set_counter(*writer_, 2);
  expect_error(deliver(seal(chat("tres"))), WireError::Kind::Crypto, "foreign key");
  auto last = deliver(f2);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, chat("tres"));
}

TEST_F(Delivery, ShortPayloadsAndTheEmptyPlaintext) {
  for (std::size_t len : {0u, 1u, 15u}) {
    expect_error(deliver(Bytes(len, 0)), WireError::Kind::Crypto, "short payload");
    EXPECT_EQ(reader_->counter(), 0u);
  }
  // Exactly a tag over nothing: it verifies, the counter moves, and decoding finds no message.
  Bytes tag_only(16);
  const crypto::AeadTag tag = crypto::aead_seal_in_place(keys_.viewer_key, frame_nonce(0), {});
  std::copy(tag.begin(), tag.end(), tag_only.begin());
  auto r = deliver(tag_only);
  expect_error(r, WireError::Kind::Codec, "empty plaintext");
  EXPECT_EQ(r.error().codec_error(), CodecError::InputEnded);
  EXPECT_EQ(reader_->counter(), 1u);
}

TEST_F(Delivery, PlaintextThatDoesNotDecodeStillAdvancesTheCounter) {
  Bytes body = {26};  // one past the last message tag
  const crypto::AeadTag tag = crypto::aead_seal_in_place(keys_.viewer_key, frame_nonce(0), body);
  body.insert(body.end(), tag.begin(), tag.end());
  auto r = deliver(body);
  expect_error(r, WireError::Kind::Codec, "unknown tag");
  EXPECT_EQ(r.error().codec_error(), CodecError::UnknownVariant);
  EXPECT_EQ(reader_->counter(), 1u);
}

TEST_F(Delivery, ReadErrorsPassThroughWithTheCounterUnchanged) {
  // An announced length over the limit.
  const Bytes too_large_header = {0x01, 0x00, 0x00, 0x01};
  asio::write(*deliver_, asio::buffer(too_large_header));
  auto r = recv(*reader_);
  expect_error(r, WireError::Kind::TooLarge, "announced length");
  EXPECT_EQ(r.error().length(), 16777217u);
  EXPECT_EQ(reader_->counter(), 0u);

  // The peer goes away in the middle of a frame.
  auto [writer_end, reader_end] = connected_pair();
  SecureReader reader(reader_end, keys_.viewer_key);
  const Bytes partial = {0x00, 0x00, 0x00, 0x20, 1, 2, 3};
  asio::write(*writer_end, asio::buffer(partial));
  writer_end->close();
  expect_error(recv(reader), WireError::Kind::Closed, "partial frame");
  EXPECT_EQ(reader.counter(), 0u);
}

// A FileChunk whose encoding is exactly `size` bytes (near 16 MiB, where the data's length prefix
// keeps one width).
SessionMsg chunk_encoding_to(std::size_t size) {
  session::FileChunk chunk{1, 0, Bytes(size)};
  const std::size_t overhead = encode_session_msg(chunk).size() - size;
  chunk.data.erase(chunk.data.end() - static_cast<std::ptrdiff_t>(overhead), chunk.data.end());
  return chunk;
}

TEST_F(Delivery, LargestMessageFitsAndOneByteMoreIsRefusedUnsent) {
  const SessionMsg largest = chunk_encoding_to(MAX_SEALED_PLAINTEXT);
  ASSERT_EQ(encode_session_msg(largest).size(), 16777200u);
  const SessionMsg too_large = chunk_encoding_to(MAX_SEALED_PLAINTEXT + 1);
  ASSERT_EQ(encode_session_msg(too_large).size(), 16777201u);

  // The writer and the raw reader must run together: 16 MiB does not fit the socket buffers.
  auto write_task = start(writer_->send(largest));
  const Bytes payload = read_raw(*capture_);
  ASSERT_TRUE(finish(std::move(write_task)));
  EXPECT_EQ(payload.size(), MAX_FRAME_LEN);

  auto refused = send(*writer_, too_large);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), WireError::Kind::TooLarge);
  EXPECT_EQ(refused.error().length(), 16777217u);
  EXPECT_EQ(writer_->counter(), 2u) << "the refused frame used up its counter value";

  // Nothing of it reached the socket: the next frame read is the small one, sealed with counter 2.
  ASSERT_TRUE(send(*writer_, chat("después")));
  Bytes next = read_raw(*capture_);
  ASSERT_EQ(next.size(), encode_session_msg(chat("después")).size() + 16);
  crypto::AeadTag tag;
  std::copy(next.end() - 16, next.end(), tag.begin());
  EXPECT_TRUE(crypto::aead_open_in_place(keys_.viewer_key, frame_nonce(2), std::span(next.data(), next.size() - 16), tag));

  // A reader opens the largest frame.
  auto deliver_task = start(write_frame(*deliver_, std::span<const std::uint8_t>(payload)));
  auto opened = recv(*reader_);
  ASSERT_TRUE(finish(std::move(deliver_task)));
  ASSERT_TRUE(opened) << opened.error().debug();
  EXPECT_EQ(*opened, largest);
}

TEST_F(Delivery, CountersStopAtTheirLastValue) {
  SecureChannelTestAccess::set_counter(*writer_, MAX_FRAME_COUNTER - 1);
  const Bytes last = seal(chat("último"));
  EXPECT_EQ(writer_->counter(), MAX_FRAME_COUNTER);
  for (int i = 0; i < 2; ++i) {
    auto r = send(*writer_, chat("uno más"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), WireError::Kind::Crypto);
    EXPECT_EQ(writer_->counter(), MAX_FRAME_COUNTER);
  }

  SecureChannelTestAccess::set_counter(*reader_, MAX_FRAME_COUNTER - 1);
  auto opened = deliver(last);
  ASSERT_TRUE(opened);
  EXPECT_EQ(reader_->counter(), MAX_FRAME_COUNTER);
  // A frame genuinely sealed with the last nonce is still refused by a reader at the limit.
  Bytes body = encode_session_msg(chat("imposible"));
  const crypto::AeadTag tag = crypto::aead_seal_in_place(keys_.viewer_key, frame_nonce(MAX_FRAME_COUNTER), body);
  body.insert(body.end(), tag.begin(), tag.end());
  expect_error(deliver(body), WireError::Kind::Crypto, "reader at the limit");
  EXPECT_EQ(reader_->counter(), MAX_FRAME_COUNTER);
}

TEST_F(SecureChannel, ShutdownSendEndsThePeersStreamButNotOurs) {
  auto [a, b] = connected_pair();
  auto [viewer_out, viewer_in] = split_secure(a, keys_, Side::Viewer);
  auto [host_out, host_in] = split_secure(b, keys_, Side::Host);
  ASSERT_TRUE(send(viewer_out, session::Bye{"fin"}));
  viewer_out.shutdown_send();
  ASSERT_TRUE(recv(host_in));
  expect_error(recv(host_in), WireError::Kind::Closed, "after half-close");
  ASSERT_TRUE(send(host_out, chat("todavía")));
  auto still = recv(viewer_in);
  ASSERT_TRUE(still);
  EXPECT_EQ(*still, chat("todavía"));
}

TEST(SecretKey, MovedFromKeyIsWiped) {
  crypto::Key32 raw;
  raw.fill(0x77);
  crypto::SecretKey a(raw);
  crypto::SecretKey b(std::move(a));
  EXPECT_EQ(b.get(), raw);
  EXPECT_EQ(a.get(), crypto::Key32{});  // NOLINT(bugprone-use-after-move): the point of the test
  crypto::SecretKey c(crypto::Key32{});
  c = std::move(b);
  EXPECT_EQ(c.get(), raw);
  EXPECT_EQ(b.get(), crypto::Key32{});  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace tervalo::proto
