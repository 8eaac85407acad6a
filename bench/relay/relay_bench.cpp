// The relay on loopback, as a separate process like in production:
//  - throughput of one relayed pair beside socat relaying the same bytes (the ratio is relay/socat);
//  - 1,000 relayed pairs held at once, with the relay's resident memory before and after.
// Only 127.0.0.1, a bounded number of connections and bytes.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "relay_test_client.hpp"

namespace {

using namespace tervalo;
using server::testing::TestClient;
using namespace std::chrono_literals;

constexpr std::size_t TRANSFER_BYTES = std::size_t{1} << 30;  // per measured run
constexpr std::size_t CHUNK = std::size_t{1} << 20;
constexpr int PAIRS = 1000;

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool port_open(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A child process, killed and reaped when dropped.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Child() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

void wait_listening(std::uint16_t port) {
  for (int i = 0; i < 200 && !port_open(port); ++i) std::this_thread::sleep_for(10ms);
}

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::unique_ptr<Child> start_relay(std::uint16_t port) {
  auto relay = std::make_unique<Child>(std::vector<std::string>{
      TERVALO_RELAY_EXE, "--listen", "127.0.0.1:" + std::to_string(port), "--rate-limit", "0", "--max-connections",
      "8000", "--log-level", "warn"});
  wait_listening(port);
  return relay;
}

struct RelayedPair {
  std::unique_ptr<TestClient> viewer;
  std::unique_ptr<TestClient> host;
};

RelayedPair pair_through(std::uint16_t port, TestClient& link, std::uint64_t id) {
  RelayedPair pair{std::make_unique<TestClient>(port), std::make_unique<TestClient>(port)};
  pair.viewer->send(proto::client::Connect{proto::PROTOCOL_VERSION, id, std::nullopt});
  auto incoming = link.receive();
  if (!incoming || !std::holds_alternative<proto::server::Incoming>(*incoming)) throw std::runtime_error("no Incoming");
  pair.host->send(proto::client::Join{std::get<proto::server::Incoming>(*incoming).token});
  if (!pair.host->receive() || !pair.viewer->receive()) throw std::runtime_error("not paired");
  return pair;
}

// Sends TRANSFER_BYTES from `from` while `receive` (bytes read into a buffer, 0 at the end) takes
// them at the far side; seconds until the last byte arrived.
template <class Receive>
double transfer(TestClient& from, Receive receive) {
  const proto::Bytes chunk(CHUNK, 0x5a);
  std::vector<std::uint8_t> buffer(CHUNK);
  const auto start = std::chrono::steady_clock::now();
  std::thread sender([&] {
    for (std::size_t sent = 0; sent < TRANSFER_BYTES; sent += CHUNK) from.send_raw(chunk);
  });
  for (std::size_t received = 0; received < TRANSFER_BYTES;) {
    const std::size_t n = receive(buffer);
    if (n == 0) break;
    received += n;
  }
  sender.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A one-connection sink for socat to forward to.
class Sink {
 public:
  Sink() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Sink() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  int accept() { return ::accept(fd_, nullptr, nullptr); }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

void BM_RelayThroughputVsSocat(benchmark::State& state) {
  double relay_seconds = 0;
  double socat_seconds = 0;
  for (auto _ : state) {
    {
      const std::uint16_t port = free_port();
      auto relay = start_relay(port);
      const auto identity = server::testing::random_identity();
      TestClient link(port);
      server::testing::register_host(link, identity);
      auto pair = pair_through(port, link, proto::device_id(identity.public_key));
      relay_seconds += transfer(*pair.viewer, [&](std::vector<std::uint8_t>& buffer) {
        return pair.host->receive_raw(buffer.size(), 10s).size();
      });
    }
    {
      Sink sink;
      const std::uint16_t port = free_port();
      // fork: one child per connection, so the readiness probe does not use up the listener.
      Child socat({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                   "TCP:127.0.0.1:" + std::to_string(sink.port())});
      wait_listening(port);
      const int probe = sink.accept();  // the probe's forwarded connection
      ::close(probe);
      TestClient client(port);
      const int far = sink.accept();
      socat_seconds += transfer(client, [&](std::vector<std::uint8_t>& buffer) {
        const ssize_t n = ::recv(far, buffer.data(), buffer.size(), 0);
        return n > 0 ? static_cast<std::size_t>(n) : std::size_t{0};
      });
      ::close(far);
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["relay_MiB_per_s"] = runs * TRANSFER_BYTES / relay_seconds / (1 << 20);
  state.counters["socat_MiB_per_s"] = runs * TRANSFER_BYTES / socat_seconds / (1 << 20);
  state.counters["ratio_relay_to_socat"] = socat_seconds / relay_seconds;
}
BENCHMARK(BM_RelayThroughputVsSocat)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ThousandPairsHeld(benchmark::State& state) {
  for (auto _ : state) {
    const std::uint16_t port = free_port();
    auto relay = start_relay(port);
    const auto identity = server::testing::random_identity();
    TestClient link(port);
    server::testing::register_host(link, identity);
    const long before = rss_kib(relay->pid());
    std::vector<RelayedPair> pairs;
    pairs.reserve(PAIRS);
    for (int i = 0; i < PAIRS; ++i) pairs.push_back(pair_through(port, link, proto::device_id(identity.public_key)));
    // Every pair carries a little traffic both ways, so each has moved bytes through the relay.
    for (auto& pair : pairs) {
      pair.viewer->send_raw(proto::Bytes(1024, 1));
      pair.host->send_raw(proto::Bytes(1024, 2));
    }
    std::size_t echoed = 0;
    for (auto& pair : pairs) echoed += pair.host->receive_raw(1024).size() + pair.viewer->receive_raw(1024).size();
    const long after = rss_kib(relay->pid());
    state.counters["pairs"] = PAIRS;
    state.counters["bytes_ok"] = static_cast<double>(echoed == 2u * 1024u * PAIRS);
    state.counters["rss_before_KiB"] = static_cast<double>(before);
    state.counters["rss_after_KiB"] = static_cast<double>(after);
    state.counters["rss_per_pair_KiB"] = static_cast<double>(after - before) / PAIRS;
  }
}
BENCHMARK(BM_ThousandPairsHeld)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
