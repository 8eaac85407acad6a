// Throughput of the sealed channel (send + receive over a loopback TCP connection) beside raw
// ChaCha20-Poly1305 sealing and opening of the same encoded buffers, and the cost of the
// permanent-password verifier. After the runs, one line per size gives raw AEAD time / channel time.

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>

#include "tervalo/proto/identity.hpp"
#include "tervalo/proto/messages.hpp"
#include "tervalo/proto/secure_channel.hpp"

namespace {

using namespace tervalo::proto;

SessionMsg chunk_of(std::size_t size) { return session::FileChunk{1, 0, Bytes(size, 0x5c)}; }

SessionKeys bench_keys() {
  crypto::Key32 shared{};
  shared[0] = 1;
  return derive_session_keys(shared, AuthKind::OneTimePassword);
}

void BM_Channel(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  asio::io_context ctx;
  asio::ip::tcp::acceptor acceptor(ctx, {asio::ip::make_address("127.0.0.1"), 0});
  auto viewer_sock = std::make_shared<asio::ip::tcp::socket>(ctx);
  auto host_sock = std::make_shared<asio::ip::tcp::socket>(ctx);
  viewer_sock->connect(acceptor.local_endpoint());
  acceptor.accept(*host_sock);
  viewer_sock->set_option(asio::ip::tcp::no_delay(true));
  const SessionKeys keys = bench_keys();
  auto [writer, viewer_reader] = split_secure(viewer_sock, keys, Side::Viewer);
  auto [host_writer, reader] = split_secure(host_sock, keys, Side::Host);
  const SessionMsg msg = chunk_of(size);

  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        for (auto _ : state) {
          auto [sent, got] = co_await (writer.send(msg) && reader.recv());
          if (!sent || !got) {
            state.SkipWithError("channel failed");
            break;
          }
          benchmark::DoNotOptimize(got);
        }
      },
      asio::detached);
  ctx.run();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_RawAead(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Bytes buf = encode_session_msg(chunk_of(size));
  const SessionKeys keys = bench_keys();
  const crypto::AeadNonce nonce{};
  unsigned char tag[crypto_aead_chacha20poly1305_ietf_ABYTES];
  for (auto _ : state) {
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(buf.data(), tag, nullptr, buf.data(), buf.size(), nullptr, 0,
                                                       nullptr, nonce.data(), keys.viewer_key.data());
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(buf.data(), nullptr, buf.data(), buf.size(), tag, nullptr,
                                                           0, nonce.data(), keys.viewer_key.data()) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_PermanentVerifier(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(permanent_verifier("una contraseña permanente", 123456789));
}

BENCHMARK(BM_Channel)->Arg(100)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_RawAead)->Arg(100)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_PermanentVerifier)->Unit(benchmark::kMillisecond);

// Console output as usual, then the ratio of each size.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      if (name == "BM_Channel") channel_[std::stol(run.run_name.args)] = run.GetAdjustedRealTime();
      if (name == "BM_RawAead") raw_[std::stol(run.run_name.args)] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [size, channel] : channel_) {
      auto raw = raw_.find(size);
      if (raw == raw_.end() || channel <= 0) continue;
      std::printf("ratio %7ld bytes: raw AEAD time / channel time = %.3f (per message: channel %.0f ns, raw %.0f ns)\n",
                  size, raw->second / channel, channel, raw->second);
    }
  }

 private:
  std::map<long, double> channel_, raw_;
};

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
