// The relay on loopback, as a separate process like in production:
//  - throughput of one relayed pair beside socat relaying the same bytes, with its default buffer
//    and with a 1 MiB buffer, the repetitions of the three interleaved; the ratios are socat time /
//    relay time from the fastest repetition of each (above 1: the relay is faster);
//  - relayed pairs opened until a resource runs out, with the relay's resident memory, the kernel's
//    socket memory and the relay's pipe capacity per pair.
// Only 127.0.0.1; the pairs are bounded by MAX_PAIRS and the descriptor limits.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "best_of.hpp"
#include "relay_test_client.hpp"
#include "tervalo/testing/loopback_port.hpp"

namespace {

using namespace tervalo;
using server::testing::TestClient;
using namespace std::chrono_literals;

constexpr std::size_t TRANSFER_BYTES = std::size_t{1} << 30;  // per measured run
constexpr std::size_t CHUNK = std::size_t{1} << 20;
constexpr long SOCAT_LARGE_BUFFER = 1 << 20;
constexpr int MAX_PAIRS = 20000;
constexpr int PAIRS_PER_SAMPLE = 250;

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
  for (int i = 0; i < 200 && !tervalo::testing::loopback_port_accepts(port); ++i) std::this_thread::sleep_for(10ms);
}

std::unique_ptr<Child> start_relay(std::uint16_t port, std::size_t max_connections) {
  auto relay = std::make_unique<Child>(std::vector<std::string>{
      TERVALO_RELAY_EXE, "--listen", "127.0.0.1:" + std::to_string(port), "--rate-limit", "0", "--max-connections",
      std::to_string(max_connections), "--log-level", "error"});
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

// Sends TRANSFER_BYTES from `from` in CHUNK writes while the far side reads them from `far` into one
// buffer; seconds until the last byte arrived. Both ways of relaying are driven by this same code.
double transfer(TestClient& from, int far) {
  const proto::Bytes chunk(CHUNK, 0x5a);
  std::vector<std::uint8_t> buffer(CHUNK);
  const auto start = std::chrono::steady_clock::now();
  std::thread sender([&] {
    for (std::size_t sent = 0; sent < TRANSFER_BYTES; sent += CHUNK) from.send_raw(chunk);
  });
  for (std::size_t received = 0; received < TRANSFER_BYTES;) {
    const ssize_t n = ::recv(far, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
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

void report_throughput(benchmark::State& state, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["MiB_per_s"] = static_cast<double>(TRANSFER_BYTES) / seconds / (1 << 20);
}

void BM_Relay(benchmark::State& state) {
  for (auto _ : state) {
    const std::uint16_t port = tervalo::testing::free_loopback_port();
    auto relay = start_relay(port, 64);
    const auto identity = server::testing::random_identity();
    TestClient link(port);
    server::testing::register_host(link, identity);
    auto pair = pair_through(port, link, proto::device_id(identity.public_key));
    report_throughput(state, transfer(*pair.viewer, pair.host->native_handle()));
  }
}

// Argument: socat's buffer size, 0 for its default (8 KiB).
void BM_Socat(benchmark::State& state) {
  for (auto _ : state) {
    Sink sink;
    const std::uint16_t port = tervalo::testing::free_loopback_port();
    std::vector<std::string> argv{"socat"};
    if (state.range(0) > 0) argv.insert(argv.end(), {"-b", std::to_string(state.range(0))});
    // fork: one child per connection, so the readiness probe does not use up the listener.
    argv.push_back("TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork");
    argv.push_back("TCP:127.0.0.1:" + std::to_string(sink.port()));
    Child socat(argv);
    wait_listening(port);
    ::close(sink.accept());  // the probe's forwarded connection
    TestClient client(port);
    const int far = sink.accept();
    report_throughput(state, transfer(client, far));
    ::close(far);
  }
}

BENCHMARK(BM_Relay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Socat)->Arg(0)->Arg(SOCAT_LARGE_BUFFER)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the kernel and the relay hold at one moment.
struct Usage {
  long rss_kib = 0;
  long tcp_sockets = 0;
  long tcp_memory_pages = 0;
  long pipes = 0;
  long pipe_capacity_bytes = 0;
  long descriptors = 0;
};

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// "TCP: inuse 5 orphan 0 tw 0 alloc 7 mem 3" (mem in pages), for the whole machine's loopback.
void read_sockstat(Usage& usage) {
  std::ifstream in("/proc/net/sockstat");
  std::string word;
  while (in >> word && word != "TCP:") {
  }
  std::string key;
  long value = 0;
  while (in >> key >> value) {
    if (key == "alloc") usage.tcp_sockets = value;
    else if (key == "mem") {
      usage.tcp_memory_pages = value;
      break;
    }
  }
}

// Every pipe the relay holds, through its descriptors, with the capacity each was given.
void read_pipes(pid_t pid, Usage& usage) {
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fd_dir.c_str());
  if (dir == nullptr) return;
  std::set<std::string> seen;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string path = fd_dir + "/" + entry->d_name;
    char target[64] = {};
    if (::readlink(path.c_str(), target, sizeof target - 1) <= 0) continue;
    ++usage.descriptors;
    if (std::string_view(target).rfind("pipe:", 0) != 0) continue;
    if (!seen.insert(target).second) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    ::close(fd);
    if (size > 0) usage.pipe_capacity_bytes += size;
  }
  ::closedir(dir);
  usage.pipes = static_cast<long>(seen.size());
}

Usage usage_of(pid_t relay) {
  Usage usage;
  usage.rss_kib = rss_kib(relay);
  read_sockstat(usage);
  read_pipes(relay, usage);
  return usage;
}

// Pairs are opened, each carrying a little traffic both ways, until one cannot be made; the relay's
// own connection cap is set out of the way, so what stops it is a resource (descriptors, ports,
// memory) or MAX_PAIRS.
void BM_PairsUntilLimit(benchmark::State& state) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  for (auto _ : state) {
    const std::uint16_t port = tervalo::testing::free_loopback_port();
    auto relay = start_relay(port, 4 * MAX_PAIRS);
    const auto identity = server::testing::random_identity();
    TestClient link(port);
    server::testing::register_host(link, identity);
    const Usage before = usage_of(relay->pid());
    Usage at_limit = before;
    std::vector<RelayedPair> pairs;
    std::string stopped_by = "MAX_PAIRS";
    while (pairs.size() < MAX_PAIRS) {
      try {
        RelayedPair pair = pair_through(port, link, proto::device_id(identity.public_key));
        pair.viewer->send_raw(proto::Bytes(1024, 1));
        pair.host->send_raw(proto::Bytes(1024, 2));
        if (pair.host->receive_raw(1024, 2s).size() + pair.viewer->receive_raw(1024, 2s).size() != 2048)
          throw std::runtime_error("bytes lost");
        pairs.push_back(std::move(pair));
      } catch (const std::exception& e) {
        stopped_by = e.what();
        break;
      }
      if (pairs.size() % PAIRS_PER_SAMPLE == 0) at_limit = usage_of(relay->pid());
    }
    // The usage of the last full sample of pairs, taken while the relay still had room.
    const double held = static_cast<double>(pairs.size() - pairs.size() % PAIRS_PER_SAMPLE);
    state.counters["pairs"] = static_cast<double>(pairs.size());
    const Usage last = usage_of(relay->pid());
    std::printf("pairs held: %zu, stopped by: %s; the relay holds %ld descriptors (limit %llu), %ld MiB resident\n",
                pairs.size(), stopped_by.c_str(), last.descriptors, static_cast<unsigned long long>(files.rlim_max),
                last.rss_kib / 1024);
    if (held == 0) continue;
    // sockstat counts the whole machine: both ends of every pair here, and whatever else runs.
    std::printf(
        "per pair, over the first %.0f: relay RSS %.2f KiB, TCP sockets %.2f, TCP memory %.2f KiB, relay pipes %.2f "
        "of %.0f KiB capacity in all\n",
        held, static_cast<double>(at_limit.rss_kib - before.rss_kib) / held,
        static_cast<double>(at_limit.tcp_sockets - before.tcp_sockets) / held,
        static_cast<double>(at_limit.tcp_memory_pages - before.tcp_memory_pages) * 4.0 / held,
        static_cast<double>(at_limit.pipes - before.pipes) / held,
        static_cast<double>(at_limit.pipe_capacity_bytes - before.pipe_capacity_bytes) / 1024.0 / held);
  }
}
BENCHMARK(BM_PairsUntilLimit)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  return tervalo::bench::run_best_of(argc, argv, 5, [](const tervalo::bench::BestOfReporter& times) {
    const std::string large = "BM_Socat/" + std::to_string(SOCAT_LARGE_BUFFER);
    times.print_ratio("socat default buffer / relay", "BM_Socat/0", "BM_Relay");
    times.print_ratio("socat -b " + std::to_string(SOCAT_LARGE_BUFFER) + " / relay", large, "BM_Relay");
    const auto default_best = times.best("BM_Socat/0"), large_best = times.best(large);
    if (default_best && large_best) {
      const std::string best_socat = *default_best <= *large_best ? "BM_Socat/0" : large;
      times.print_ratio("socat at its best buffer (" + best_socat + ") / relay (target >= 1.0)", best_socat,
                        "BM_Relay");
    }
  });
}
