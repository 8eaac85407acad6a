// Throughput of the sealed channel (send + receive over a loopback TCP connection) beside its floor:
// raw ChaCha20-Poly1305 sealing and opening of the same encoded message, with the same frame
// written and read over a loopback TCP connection of the same kind, without the channel's encoding,
// decoding or buffers; and the cost of the permanent-password verifier. The ratio of each size is
// floor time / channel time, from the fastest of interleaved repetitions.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>

#include "best_of.hpp"
#include "tervalo/proto/identity.hpp"
#include "tervalo/proto/messages.hpp"
#include "tervalo/proto/secure_channel.hpp"

namespace {

using namespace tervalo::proto;

constexpr long SIZES[] = {100, 64 << 10, 1 << 20};

SessionMsg chunk_of(std::size_t size) { return session::FileChunk{1, 0, Bytes(size, 0x5c)}; }

SessionKeys bench_keys() {
  crypto::Key32 shared{};
  shared[0] = 1;
  return derive_session_keys(shared, AuthKind::OneTimePassword);
}

// A connected loopback TCP pair, the sending side without Nagle's delay as in a session.
struct LoopbackPair {
  asio::io_context ctx;
  asio::ip::tcp::acceptor acceptor{ctx, {asio::ip::make_address("127.0.0.1"), 0}};
  std::shared_ptr<asio::ip::tcp::socket> sender = std::make_shared<asio::ip::tcp::socket>(ctx);
  std::shared_ptr<asio::ip::tcp::socket> receiver = std::make_shared<asio::ip::tcp::socket>(ctx);
  LoopbackPair() {
    sender->connect(acceptor.local_endpoint());
    acceptor.accept(*receiver);
    sender->set_option(asio::ip::tcp::no_delay(true));
  }
};

void BM_Channel(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  LoopbackPair link;
  const SessionKeys keys = bench_keys();
  auto [writer, viewer_reader] = split_secure(link.sender, keys, Side::Viewer);
  auto [host_writer, reader] = split_secure(link.receiver, keys, Side::Host);
  const SessionMsg msg = chunk_of(size);

  asio::co_spawn(
      link.ctx,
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
  link.ctx.run();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Writes all of `out` to one socket while reading as many bytes into `in` from the other, on one
// thread like the channel's coroutines: each side goes as far as the socket lets it, then waits.
bool pass_through_loopback(int write_fd, std::span<const std::uint8_t> out, int read_fd, std::span<std::uint8_t> in) {
  std::size_t written = 0, read = 0;
  while (read < in.size()) {
    bool moved = false;
    if (written < out.size()) {
      const ssize_t n = ::send(write_fd, out.data() + written, out.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) written += static_cast<std::size_t>(n), moved = true;
      else if (errno != EAGAIN) return false;
    }
    const ssize_t n = ::recv(read_fd, in.data() + read, in.size() - read, MSG_DONTWAIT);
    if (n > 0) read += static_cast<std::size_t>(n), moved = true;
    else if (n == 0 || errno != EAGAIN) return false;
    if (!moved) {
      pollfd fds[2] = {{read_fd, POLLIN, 0}, {write_fd, written < out.size() ? short(POLLOUT) : short(0), 0}};
      ::poll(fds, 2, 1000);
    }
  }
  return true;
}

void BM_RawAeadOverLoopback(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  LoopbackPair link;
  const Bytes plaintext = encode_session_msg(chunk_of(size));
  // The frame as it travels: length, ciphertext, tag.
  Bytes out(FRAME_HEADER_LEN + plaintext.size() + crypto_aead_chacha20poly1305_ietf_ABYTES);
  Bytes in(out.size());
  std::copy(plaintext.begin(), plaintext.end(), out.begin() + FRAME_HEADER_LEN);
  const SessionKeys keys = bench_keys();
  const crypto::AeadNonce nonce{};
  std::uint8_t* const sealed = out.data() + FRAME_HEADER_LEN;
  std::uint8_t* const opened = in.data() + FRAME_HEADER_LEN;
  for (auto _ : state) {
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(sealed, sealed + plaintext.size(), nullptr, sealed,
                                                       plaintext.size(), nullptr, 0, nullptr, nonce.data(),
                                                       keys.viewer_key.data());
    if (!pass_through_loopback(link.sender->native_handle(), out, link.receiver->native_handle(), in)) {
      state.SkipWithError("loopback failed");
      break;
    }
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(opened, nullptr, opened, plaintext.size(),
                                                           opened + plaintext.size(), nullptr, 0, nonce.data(),
                                                           keys.viewer_key.data()) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    // Sealing the ciphertext again next time costs the same: the cipher does not look at its input.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_PermanentVerifier(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(permanent_verifier("una contraseña permanente", 123456789));
}

BENCHMARK(BM_Channel)->Arg(SIZES[0])->Arg(SIZES[1])->Arg(SIZES[2])->UseRealTime();
BENCHMARK(BM_RawAeadOverLoopback)->Arg(SIZES[0])->Arg(SIZES[1])->Arg(SIZES[2])->UseRealTime();
BENCHMARK(BM_PermanentVerifier)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  return tervalo::bench::run_best_of(argc, argv, 5, [](const tervalo::bench::BestOfReporter& times) {
    for (const long size : SIZES) {
      const std::string arg = std::to_string(size);
      // The target is for bulk data; small messages are bound by the system calls of both sides.
      const std::string target = size == SIZES[2] ? " (target >= 0.9)" : "";
      times.print_ratio("raw AEAD over loopback / channel, " + arg + " bytes" + target,
                        "BM_RawAeadOverLoopback/" + arg, "BM_Channel/" + arg);
    }
  });
}
