#include "tervalo/server/relay_server.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "request_io.hpp"
#include "serve_connection.hpp"
#include "server_state.hpp"

namespace tervalo::server {

namespace {

using asio::experimental::as_tuple;

// Connections beyond the cap, or beyond their source's share, are told Busy; this many more may be
// waiting for that answer at once before further ones are closed without a word.
constexpr std::size_t REFUSING_SLACK = 64;

// Relayed pairs hold two sockets and two pipes each; let the process use every descriptor it may.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// An io_context run by one thread, which can be shut down apart from being destroyed.
class Reactor : public asio::io_context {
 public:
  Reactor() : asio::io_context(1) {}
  using asio::io_context::shutdown;
};

}  // namespace

struct RelayServer::Impl {
  explicit Impl(RelayConfig config) : state(std::move(config)) {
    const unsigned threads = std::max(1u, state.config.threads);
    for (unsigned i = 0; i < threads; ++i) {
      reactors.emplace_back();
      keep_running.emplace_back(reactors.back().get_executor());
    }
    acceptor.emplace(reactors.front());
  }

  // Connections are spread over the threads in turn; each stays on its thread for its whole life.
  Reactor& next_reactor() { return reactors[next_connection++ % reactors.size()]; }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] =
          co_await acceptor->async_accept(asio::make_strand(next_reactor()), as_tuple(asio::use_awaitable));
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
        // Out of descriptors and the like: the listener stays, this one connection is lost.
        spdlog::warn("aceptación fallida: {}", ec.message());
        continue;
      }
      std::error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      socket.set_option(asio::socket_base::keep_alive(true), ignored);
      auto executor = socket.get_executor();
      std::error_code gone;
      const auto peer = socket.remote_endpoint(gone);
      if (gone) continue;
      std::optional<SourceSlot> source;
      if (state.connections.load() < state.config.limits.max_connections) source = state.sources.take(peer.address());
      if (!source) {
        if (refusing.load() >= REFUSING_SLACK) continue;  // the socket closes here
        asio::co_spawn(executor, refuse_busy(std::move(socket)), asio::detached);
        continue;
      }
      ConnectionSlot slot(state.connections, std::move(*source));
      asio::co_spawn(executor, serve_connection(state, std::move(socket), std::move(slot)), asio::detached);
    }
  }

  asio::awaitable<void> refuse_busy(asio::ip::tcp::socket socket) {
    ConnectionSlot slot(refusing);
    co_await refuse(socket, proto::ServerErrorCode::Busy, state.config.times.refusal_linger);
  }

  ServerState state;
  std::atomic<std::size_t> refusing{0};
  // One reactor per thread: a connection's readiness is handled on the thread that saw it, never
  // handed to another one (with one shared reactor, a busy relayed pair woke a second thread for
  // nearly every chunk). After the state their handlers use, so that they go first; cleared by stop().
  std::deque<Reactor> reactors;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;  // idle reactors too
  std::size_t next_connection = 0;  // used by the accepting coroutine alone
  std::optional<asio::ip::tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  bool stopped = false;
};

std::expected<std::unique_ptr<RelayServer>, std::string> RelayServer::start(RelayConfig config) {
  raise_descriptor_limit();
  auto impl = std::make_unique<Impl>(std::move(config));
  const auto endpoint = impl->state.config.listen;
  std::error_code ec;
  auto& acceptor = *impl->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("no se puede escuchar en {}:{}: {}", endpoint.address().to_string(),
                                             endpoint.port(), ec.message()));
  asio::co_spawn(impl->reactors.front(), impl->accept_loop(), asio::detached);
  for (auto& reactor : impl->reactors) impl->threads.emplace_back([io = &reactor] {
    // splice() into a closed connection raises SIGPIPE in the calling thread; blocked here, it only
    // yields EPIPE, without touching how the rest of the process handles the signal.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    io->run();
  });
  return std::unique_ptr<RelayServer>(new RelayServer(std::move(impl)));
}

RelayServer::RelayServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RelayServer::~RelayServer() { stop(); }

asio::ip::tcp::endpoint RelayServer::local_endpoint() const {
  std::error_code ec;
  if (!impl_->acceptor) return {};
  return impl_->acceptor->local_endpoint(ec);
}

void RelayServer::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  for (auto& reactor : impl_->reactors) reactor.stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->threads.clear();
  // Every client connection closes: those the registry holds, then those of the suspended
  // coroutines, which their reactors destroy. A coroutine of one reactor may hold a socket of
  // another, so every reactor drops its handlers while all of them still exist, and only then do
  // they go.
  impl_->state.registry.clear();
  impl_->acceptor.reset();
  for (auto& reactor : impl_->reactors) reactor.shutdown();
  impl_->keep_running.clear();
  impl_->reactors.clear();
}

}  // namespace tervalo::server
