// Messages per second, MB/s and send-to-handler round trips from the back end into a page over a
// shell channel, and the same over a plain loopback TCP socket for comparison.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "tervalo/shell/shell.hpp"
#include "tervalo/testing/headless_desktop.hpp"

namespace {

using tervalo::shell::Channel;
using tervalo::shell::Shell;

constexpr std::size_t key_frame_bytes = 360 * 1024;
constexpr std::size_t tile_bytes = 15 * 1024;
constexpr int batch = 32;

// Shared by the command handler set up in main, which fills channel and counts acks, and the shell
// benchmarks, which send and wait on that count.
struct Page {
  std::unique_ptr<Shell> shell;
  std::optional<Channel> channel;
  std::uint64_t acks = 0;
};
Page page;

// The target is an absolute count, so callers pass page.acks + 1 for the next ack. The iteration
// blocks until a source is ready, and running it is what lets the handler count acks.
void spin_until_acks(std::uint64_t target) {
  while (page.acks < target) {
    g_main_context_iteration(nullptr, TRUE);
  }
}

// With ackEach off, each iteration sends 32 messages and one ping, then waits for a single ack, so
// the wait is spread over the batch. Only the messages count towards the totals: at 15 KiB each,
// 491520 bytes per iteration.
void BM_ShellChannelThroughput(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  page.channel->send_json({{"type", "mode"}, {"ackEach", false}});
  const std::vector<std::uint8_t> message(size, 1);
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      page.channel->send(std::span<const std::uint8_t>(message));
    }
    page.channel->send_json({{"type", "ping"}});
    spin_until_acks(page.acks + 1);
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch * size));
}

// One message is in flight at a time, so an iteration lasts from the send until its ack has been
// counted.
void BM_ShellChannelRoundTrip(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  page.channel->send_json({{"type", "mode"}, {"ackEach", true}});
  spin_until_acks(page.acks);
  const std::vector<std::uint8_t> message(size, 1);
  for (auto _ : state) {
    page.channel->send(std::span<const std::uint8_t>(message));
    spin_until_acks(page.acks + 1);
  }
  state.SetItemsProcessed(state.iterations());
}

// The same framing over loopback TCP: a reader thread takes each message whole into its buffer.
struct Loopback {
  int writer = -1;
  int reader = -1;
  std::thread thread;
  // Atomic because the benchmark sets it while the reader thread is already running.
  std::atomic<bool> ack_each{false};

  // The reader's buffer is fixed at size + 5 bytes, so every message sent must have exactly this
  // size or the following ones would be read out of step. Binding to port 0 lets the kernel choose
  // a port, which getsockname reads back; the backlog lets connect finish before accept is called,
  // so one thread can do both.
  explicit Loopback(std::size_t size) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    writer = socket(AF_INET, SOCK_STREAM, 0);
    connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address);
    reader = accept(listener, nullptr, nullptr);
    close(listener);
    const int one = 1;
    // Without this, Nagle's algorithm could hold back small writes such as the one-byte ack and
    // distort the timings.
    setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(reader, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    thread = std::thread([this, size] {
      std::vector<std::uint8_t> body(size + 5);
      for (;;) {
        std::size_t got = 0;
        while (got < body.size()) {
          const ssize_t n = read(reader, body.data() + got, body.size() - got);
          // End of stream, which the destructor's shutdown causes, is the thread's normal way out.
          if (n <= 0) {
            return;
          }
          got += static_cast<std::size_t>(n);
        }
        // body[0] is the kind byte: 2 asks for an ack even when ack_each is off.
        if (ack_each || body[0] == 2) {
          const std::uint8_t ack = 1;
          if (write(reader, &ack, 1) != 1) {
            return;
          }
        }
      }
    });
  }
  ~Loopback() {
    // The shutdown wakes a reader blocked in read, so join can return; the descriptors are closed
    // only after that because the thread uses one of them.
    shutdown(writer, SHUT_RDWR);
    thread.join();
    close(writer);
    close(reader);
  }
  void send(std::uint8_t kind, const std::vector<std::uint8_t>& message) const {
    const auto length = static_cast<std::uint32_t>(message.size());
    // The length goes least significant byte first: 15360 is 0x3C00, sent as 00 3C 00 00.
    const std::uint8_t header[5] = {kind, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                    static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    iovec vectors[2] = {{const_cast<std::uint8_t*>(header), 5}, {const_cast<std::uint8_t*>(message.data()), message.size()}};
    msghdr m{};
    m.msg_iov = vectors;
    m.msg_iovlen = 2;
    std::size_t left = 5 + message.size();
    while (left > 0) {
      const ssize_t n = sendmsg(writer, &m, 0);
      if (n <= 0) {
        return;
      }
      left -= static_cast<std::size_t>(n);
      // After a partial send, whole vectors are dropped and the next one is trimmed. For a
      // 15360-byte message, if 1000 bytes go out, the header takes 5, the body start moves on by
      // 995, and 14365 bytes remain in both `left` and the vector.
      auto skip = static_cast<std::size_t>(n);
      while (m.msg_iovlen > 0 && skip >= m.msg_iov[0].iov_len) {
        skip -= m.msg_iov[0].iov_len;
        ++m.msg_iov;
        --m.msg_iovlen;
      }
      if (m.msg_iovlen > 0) {
        m.msg_iov[0].iov_base = static_cast<std::uint8_t*>(m.msg_iov[0].iov_base) + skip;
        m.msg_iov[0].iov_len -= skip;
      }
    }
  }
  void wait_ack() const {
    std::uint8_t ack = 0;
    if (read(writer, &ack, 1) != 1) {
      std::abort();
    }
  }
};

void BM_LoopbackSocketThroughput(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Loopback loopback(size);
  const std::vector<std::uint8_t> message(size, 1);
  for (auto _ : state) {
    // 31 plain messages and one of kind 2 make up the batch. TCP keeps their order, so the single
    // ack shows that all 32 were read.
    for (int i = 0; i < batch - 1; ++i) {
      loopback.send(1, message);
    }
    loopback.send(2, message);  // the last one asks for an answer
    loopback.wait_ack();
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch * size));
}

void BM_LoopbackSocketRoundTrip(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Loopback loopback(size);
  // Set before the first send; the thread checks it only after a whole message has arrived.
  loopback.ack_each = true;
  const std::vector<std::uint8_t> message(size, 1);
  for (auto _ : state) {
    loopback.send(1, message);
    loopback.wait_ack();
  }
  state.SetItemsProcessed(state.iterations());
}

// Wall time is used because much of the work happens outside the benchmark's own thread, where its
// CPU time would not show it.
BENCHMARK(BM_ShellChannelThroughput)->Arg(key_frame_bytes)->Arg(tile_bytes)->UseRealTime();
BENCHMARK(BM_LoopbackSocketThroughput)->Arg(key_frame_bytes)->Arg(tile_bytes)->UseRealTime();
BENCHMARK(BM_ShellChannelRoundTrip)->Arg(key_frame_bytes)->Arg(tile_bytes)->UseRealTime();
BENCHMARK(BM_LoopbackSocketRoundTrip)->Arg(key_frame_bytes)->Arg(tile_bytes)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  auto desktop = tervalo::testing::HeadlessDesktop::start();
  if (!desktop) {
    std::fprintf(stderr, "no headless desktop: %s\n", desktop.error().c_str());
    return 1;
  }
  tervalo::shell::ShellOptions options;
  options.windows.push_back({.label = "bench", .title = "bench", .size = {640, 480}, .minimum_size = {}});
  options.on_command = [](const std::string& label, const std::string& name, nlohmann::json args,
                          tervalo::shell::Responder responder) {
    if (name == "ready") {
      // Uses page.shell, so "ready" must be handled after main has stored the shell there.
      page.channel = page.shell->channel(label, args.at("channel").get<std::uint64_t>());
    } else if (name == "ack") {
      ++page.acks;
    }
    responder.resolve(nullptr);
  };
  auto shell = Shell::create(std::move(options));
  if (!shell) {
    std::fprintf(stderr, "no shell: %s\n", shell.error().c_str());
    return 1;
  }
  page.shell = std::move(*shell);
  // The shell benchmarks use page.channel without checking it, so none may run before the page's
  // "ready" has filled it.
  while (!page.channel) {
    g_main_context_iteration(nullptr, TRUE);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // page is a global and would otherwise outlive main's local desktop; these resets drop the
  // channel, then the shell, while the desktop still exists.
  page.channel.reset();
  page.shell.reset();
  return 0;
}
