/*
 * Keeps the host registered with the server and reconnects, with growing delays, whenever the link
 * ends. Each attempt connects, starts a reader task that feeds a bounded channel, and runs a
 * LinkAttempt, which registers by challenge and proof and then serves heartbeats, notices and
 * update messages. The end of an attempt is a text that becomes the Offline event. Incoming
 * sessions run detached on their own strands and can outlive the link, so their count is shared by
 * all attempts. The shared wake-up cuts short both a live link and the wait between attempts.
 */
#include "tervalo/core/server_link.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <random>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "tervalo/core/host_log.hpp"
#include "tervalo/core/update.hpp"
#include "tervalo/proto/debug.hpp"
#include "tervalo/proto/frame.hpp"
#include "tervalo/proto/identity.hpp"
#include "tervalo/rt/select.hpp"
#include "tervalo/rt/strand.hpp"
#include "tervalo/rt/task.hpp"

namespace tervalo::core {

namespace {

using Clock = std::chrono::steady_clock;
using Socket = asio::ip::tcp::socket;

constexpr std::string_view LINK_CLOSED = "conexión con el servidor cerrada";

// Sessions started by Incoming notices that are still running, across every link attempt.
struct IncomingCount {
  std::atomic<std::size_t> running{0};
};

// Holds one place in the count and gives it back on destruction.
class RunningSession {
 public:
  explicit RunningSession(std::shared_ptr<IncomingCount> count) : count_(std::move(count)) {}
  // Moving empties the source pointer, so the place is given back once, by the last holder.
  RunningSession(RunningSession&& other) noexcept : count_(std::move(other.count_)) {}
  RunningSession& operator=(RunningSession&&) = delete;
  ~RunningSession() {
    if (count_) count_->running.fetch_sub(1);
  }

 private:
  std::shared_ptr<IncomingCount> count_;
};

// One connection to the server, from the registration to the end of the link.
class LinkAttempt {
 public:
  LinkAttempt(std::shared_ptr<HostShared> shared, const ServerLinkOptions& options,
              std::shared_ptr<IncomingCount> incoming, std::shared_ptr<Socket> socket,
              rt::Receiver<ServerItem> messages, const asio::any_io_executor& ex)
      : shared_(std::move(shared)),
        options_(options),
        incoming_(std::move(incoming)),
        socket_(std::move(socket)),
        messages_(std::move(messages)),
        selector_(ex),
        download_(options.update_folder),
        session_executor_(rt::strand_source(ex)),
        random_(std::random_device{}()) {
    // Both sources are watched for the whole attempt, so one wait can be ended by a server
    // message, the wake-up or a timer.
    selector_.watch(messages_);
    selector_.watch(shared_->server_link_wakeup());
  }

  // The end text of the attempt.
  asio::awaitable<std::string> run(const HostConfig& config) {
    auto registered = co_await register_host(config);
    if (!registered) co_return registered.error();
    host_log()->info("registrado en el servidor id={}", *registered);
    shared_->emit(host_event::Online{*registered});
    co_return co_await linked();
  }

 private:
  enum class Wait { Woken, TimedOut };

  asio::awaitable<std::optional<std::string>> send(const proto::ClientMsg& msg) {
    auto sent = co_await proto::write_msg(*socket_, msg);
    if (!sent) co_return sent.error().display();
    co_return std::nullopt;
  }

  // The next item, unless the wake-up or the reply limit comes first.
  asio::awaitable<std::expected<ServerItem, Wait>> next_reply() {
    // The deadline is fixed once per reply, so a wait that ends early does not extend it.
    const auto deadline = Clock::now() + options_.timings.reply_limit;
    for (;;) {
      // Queued messages come before the wake-up, and both before the deadline, so a reply that is
      // already here is accepted even when the time is up.
      auto item = messages_.try_recv();
      if (item) co_return std::move(*item);
      // A closed channel is turned into a wire error, so callers see the same kind of failure as
      // from a broken read.
      if (item.error() == rt::RecvError::closed) co_return ServerItem(std::unexpected(proto::WireError::closed()));
      if (shared_->server_link_wakeup().try_take()) co_return std::unexpected(Wait::Woken);
      const auto now = Clock::now();
      if (now >= deadline) co_return std::unexpected(Wait::TimedOut);
      co_await selector_.wait_for(deadline - now);
    }
  }

  // One registration reply of kind M, or the end text.
  template <class M>
  asio::awaitable<std::expected<M, std::string>> expect_reply() {
    // There are two levels of failure: the outer one means woken or timed out, the inner one a
    // wire error from the reader.
    auto reply = co_await next_reply();
    if (!reply) co_return std::unexpected(std::string(reply.error() == Wait::Woken ? LINK_CLOSED : SERVER_SILENT));
    if (!*reply) co_return std::unexpected(reply->error().display());
    const proto::ServerMsg& msg = **reply;
    if (const auto* wanted = std::get_if<M>(&msg)) co_return *wanted;
    if (const auto* error = std::get_if<proto::server::Error>(&msg))
      co_return std::unexpected(fmt::format("el servidor ha rechazado el registro: {}", error->message));
    co_return std::unexpected(fmt::format("respuesta inesperada del servidor: {}", proto::debug_string(msg)));
  }

  // The order is fixed: Register sends the public key, Challenge brings a nonce, Proof returns the
  // signature made from it with the host's identity, and Registered carries the id.
  asio::awaitable<std::expected<std::uint64_t, std::string>> register_host(const HostConfig& config) {
    const auto& key = shared_->identity().public_key;
    const proto::ClientMsg registration{proto::client::Register{proto::PROTOCOL_VERSION, proto::Bytes(key.begin(), key.end()),
                                                                config.access_key, config.hostname, config.spare_text,
                                                                config.os, config.app_version}};
    if (auto failed = co_await send(registration)) co_return std::unexpected(*failed);
    auto challenge = co_await expect_reply<proto::server::Challenge>();
    if (!challenge) co_return std::unexpected(challenge.error());
    const proto::ClientMsg proof{proto::client::Proof{proto::sign_registration(shared_->identity(), challenge->nonce)}};
    if (auto failed = co_await send(proof)) co_return std::unexpected(*failed);
    auto registered = co_await expect_reply<proto::server::Registered>();
    if (!registered) co_return std::unexpected(registered.error());
    co_return registered->id;
  }

  // Heartbeats, the silence rule and the server's messages until the link ends.
  asio::awaitable<std::string> linked() {
    const auto& timings = options_.timings;
    auto next_tick = Clock::now() + timings.heartbeat;
    last_message_at_ = Clock::now();
    std::uniform_int_distribution<int> first(0, 2);
    for (;;) {
      // The three sources are polled from a random start, for example 2, 0, 1. With a fixed order,
      // a steady stream of messages could keep the heartbeat or the wake-up from being looked at.
      const int start = first(random_);
      bool handled = false;
      for (int k = 0; k < 3 && !handled; ++k) {
        switch ((start + k) % 3) {
          case 0:
            if (shared_->server_link_wakeup().try_take()) co_return std::string(LINK_CLOSED);
            break;
          case 1:
            if (Clock::now() >= next_tick) {
              next_tick += timings.heartbeat;  // missed ticks follow at once, none is skipped
              // Silence is checked on ticks alone. With a 10 s heartbeat, a 25 s limit and no
              // messages, pings go out at 10 s and 20 s, and the link ends at the 30 s tick.
              if (Clock::now() - last_message_at_ > timings.silence_limit) co_return std::string(SERVER_SILENT);
              const proto::ClientMsg ping{proto::client::Ping{}};
              if (auto failed = co_await send(ping)) co_return *failed;
              handled = true;
            }
            break;
          default: {
            auto item = messages_.try_recv();
            // This leaves the switch, not the loop, so the remaining sources are still polled.
            if (!item && item.error() == rt::RecvError::empty) break;
            // A closed channel and a read error from the reader both end the link with the same
            // text.
            if (!item || !*item) co_return std::string(LINK_CLOSED);
            last_message_at_ = Clock::now();
            if (auto end = co_await handle(**item)) co_return *end;
            handled = true;
          }
        }
      }
      // Sleep only after a round in which nothing was handled; otherwise more work may already be
      // queued. If the tick is already due, the loop goes round again without waiting.
      if (!handled) {
        const auto now = Clock::now();
        if (next_tick > now) co_await selector_.wait_for(next_tick - now);
      }
    }
  }

  // One server message on a live link; the end text when it ends the link.
  asio::awaitable<std::optional<std::string>> handle(const proto::ServerMsg& msg) {
    if (const auto* incoming = std::get_if<proto::server::Incoming>(&msg)) {
      start_incoming(*incoming);
    } else if (const auto* error = std::get_if<proto::server::Error>(&msg)) {
      // After registration an Error message from the server ends the link, with its text as the
      // reason.
      co_return error->message;
    } else if (const auto* latest = std::get_if<proto::server::LatestBuild>(&msg)) {
      co_return co_await consider_update(*latest);
    } else {
      co_await handle_update_message(*shared_, download_, msg);  // the update's pieces; nothing for the rest
    }
    co_return std::nullopt;
  }

  void start_incoming(const proto::server::Incoming& notice) {
    // Takes the place first and checks afterwards, so that two concurrent callers cannot both get
    // the last one. With a limit of 4, an old value of 3 is accepted, while 4 is refused and the
    // place given back.
    if (incoming_->running.fetch_add(1) >= options_.max_incoming_sessions) {
      incoming_->running.fetch_sub(1);
      host_log()->warn("aviso de conexión descartado: ya hay {} sesiones entrantes en curso",
                       options_.max_incoming_sessions);
      return;
    }
    // The closure copies what the session needs because it may run longer than this LinkAttempt.
    // The slot sits behind a shared pointer, so copies of the closure still count as one session.
    rt::spawn(session_executor_, [shared = shared_, notice, timings = options_.timings,
                                  runner = options_.run_session,
                                  slot = std::make_shared<RunningSession>(incoming_)]() mutable {
      return incoming_session(shared, notice.token, notice.from, timings, runner);
    }).detach();
  }

  asio::awaitable<std::optional<std::string>> consider_update(const proto::server::LatestBuild& latest) {
    const HostConfig config = shared_->config_snapshot();
    const std::uint64_t newest = config.is_app ? latest.app : latest.service;
    // The claim comes last, so it is made only when there is a newer build to ask for: build 12
    // ignores a latest build of 12 and asks for 13. A build of 0 turns updates off.
    if (config.build == 0 || newest <= config.build || !shared_->claim_update_request()) co_return std::nullopt;
    host_log()->info("autoactualización disponible, pidiéndola actual={} nueva={}", config.build, newest);
    // The buffer must be open before the first chunk is handled, because a closed download ignores
    // its pieces.
    download_.open();
    const proto::ClientMsg request{proto::client::RequestUpdate{static_cast<std::uint8_t>(config.is_app ? 1 : 0)}};
    co_return co_await send(request);
  }

  std::shared_ptr<HostShared> shared_;
  // A reference, so the options must outlive the attempt; server_link keeps them in its own frame.
  const ServerLinkOptions& options_;
  std::shared_ptr<IncomingCount> incoming_;
  std::shared_ptr<Socket> socket_;
  rt::Receiver<ServerItem> messages_;
  rt::Selector selector_;
  UpdateDownload download_;
  asio::any_io_executor session_executor_;  // not the link's strand: each session gets its own
  std::mt19937 random_;
  Clock::time_point last_message_at_;
};

// Connect, register and serve one link; the end text.
asio::awaitable<std::string> attempt(const std::shared_ptr<HostShared>& shared, const ServerLinkOptions& options,
                                     const std::shared_ptr<IncomingCount>& incoming) {
  // Read again for each attempt, so a changed server or key takes effect at the next connection.
  const HostConfig config = shared->config_snapshot();
  auto connected = co_await connect_server(config.server, shared->blocking(), options.timings.connect);
  if (!connected) co_return io_error_text(connected.error());
  auto socket = std::make_shared<Socket>(std::move(*connected));
  const auto ex = co_await asio::this_coro::executor;
  // The channel has a fixed capacity, so a link that is slow to handle messages holds the reader
  // back instead of letting the queue grow.
  auto [sender, receiver] = rt::bounded_channel<ServerItem>(SERVER_MESSAGES_CAPACITY);
  // The reader runs from the start, so that every reply is awaited beside the wake-up and a limit.
  rt::AbortOnDrop<void> reader(rt::spawn(ex, [socket, tx = std::move(sender)]() mutable {
    return server_reader(socket, std::move(tx));
  }));
  LinkAttempt link(shared, options, incoming, socket, std::move(receiver), ex);
  auto run = link.run(config);
  std::string end = co_await std::move(run);
  // The reader is stopped and awaited before the socket is closed, so no read is still using it
  // then.
  reader->abort();
  co_await reader->join();
  std::error_code ignored;
  // The server may already have closed its side, so errors while closing say nothing new.
  socket->shutdown(Socket::shutdown_send, ignored);
  socket->close(ignored);
  co_return end;
}

// Sleeps `delay` unless the wake-up comes first; true when woken.
asio::awaitable<bool> wait_or_wake(rt::Notify& wakeup, Clock::duration delay, std::mt19937& random) {
  rt::Selector selector(co_await asio::this_coro::executor);
  selector.watch(wakeup);
  const auto deadline = Clock::now() + delay;
  std::bernoulli_distribution wake_first(0.5);
  for (;;) {
    const bool slept = Clock::now() >= deadline;
    // When the delay has run out, a coin toss decides whether a pending wake-up is still looked
    // at. If it is not, the wake-up stays untaken for the next waiter.
    if (slept && !wake_first(random)) co_return false;
    if (wakeup.try_take()) co_return true;
    if (slept) co_return false;
    co_await selector.wait_for(deadline - Clock::now());
  }
}

}  // namespace

asio::awaitable<void> server_link(std::shared_ptr<HostShared> shared, ServerLinkOptions options) {
  const auto& timings = options.timings;
  auto incoming = std::make_shared<IncomingCount>();
  std::mt19937 random(std::random_device{}());
  Clock::duration delay = timings.reconnect_min;
  for (;;) {
    const auto started = Clock::now();
    auto one = attempt(shared, options, incoming);
    const std::string end = co_await std::move(one);
    shared->emit(host_event::Offline{end});
    host_log()->warn("sin conexión con el servidor: {}", end);
    // A link that lasted long enough resets the delay before the wait. The time includes
    // connecting and registering.
    if (Clock::now() - started > timings.stable_link) delay = timings.reconnect_min;
    const bool woken = co_await wait_or_wake(shared->server_link_wakeup(), delay, random);
    // The delay doubles up to the maximum: from 1 s with a maximum of 30 s, the waits are 1, 2, 4,
    // 8, 16, 30. After a wake-up it restarts at twice the minimum.
    delay = std::min(2 * (woken ? timings.reconnect_min : delay), timings.reconnect_max);
  }
}

}  // namespace tervalo::core
