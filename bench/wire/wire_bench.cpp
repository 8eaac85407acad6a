// Throughput of the message codec and of frames over a connected socket pair.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>

#include "tervalo/proto/frame.hpp"
#include "tervalo/proto/messages.hpp"

namespace {

using namespace tervalo::proto;

// A full-screen key frame: 510 tiles of 64x64 at roughly 4 KiB of JPEG each (about 2 MiB).
SessionMsg key_frame() {
  VideoFrame frame{1, 0, 1920, 1080, true, {}};
  for (std::uint32_t y = 0; y < 1080; y += 64) {
    for (std::uint32_t x = 0; x < 1920; x += 64) frame.tiles.push_back(Tile{x, y, 64, 64, Bytes(4096, 0x5A)});
  }
  return session::Frame{std::move(frame)};
}

void BM_EncodeKeyFrame(benchmark::State& state) {
  const SessionMsg msg = key_frame();
  std::size_t bytes = 0;
  for (auto _ : state) {
    Bytes out = encode_session_msg(msg);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeKeyFrame);

// As the secure channel sends: appended to a buffer kept from one message to the next.
void BM_EncodeKeyFrameIntoReusedBuffer(benchmark::State& state) {
  const SessionMsg msg = key_frame();
  Bytes buffer;
  for (auto _ : state) {
    buffer.resize(FRAME_HEADER_LEN);
    encode_session_msg_to(msg, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_EncodeKeyFrameIntoReusedBuffer);

void BM_DecodeKeyFrame(benchmark::State& state) {
  const Bytes payload = encode_session_msg(key_frame());
  for (auto _ : state) {
    auto msg = decode_session_msg(payload);
    benchmark::DoNotOptimize(msg);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeKeyFrame);

void BM_SmallMessageRoundTrip(benchmark::State& state) {
  const SessionMsg msg = session::Input{input::MouseMove{960, 540}};
  for (auto _ : state) {
    auto back = decode_session_msg(encode_session_msg(msg));
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_SmallMessageRoundTrip);

// One frame of state.range(0) bytes written and read back over a Unix socket pair.
void BM_FrameOverSocketPair(benchmark::State& state) {
  asio::io_context io;
  asio::local::stream_protocol::socket a(io), b(io);
  asio::local::connect_pair(a, b);
  const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x42);
  for (auto _ : state) {
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { (void)co_await write_frame(a, payload); }, asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto got = co_await read_frame(b);
          benchmark::DoNotOptimize(got);
        },
        asio::detached);
    io.restart();
    io.run();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_FrameOverSocketPair)->Arg(64)->Arg(64 << 10)->Arg(16 << 20);

}  // namespace

BENCHMARK_MAIN();
