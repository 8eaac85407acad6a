#pragma once

// A host session on one end of a loopback connection, over the memory platform, and an in-process
// viewer on the other end that speaks the real handshake and secure channel.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "loopback.hpp"
#include "tervalo/core/handshake.hpp"
#include "tervalo/core/host_session.hpp"
#include "tervalo/core/host_shared.hpp"
#include "tervalo/platform/memory_backend.hpp"
#include "tervalo/proto/secure_channel.hpp"
#include "tervalo/rt/channel.hpp"
#include "tervalo/rt/runtime.hpp"
#include "tervalo/rt/task.hpp"
#include "tervalo/rt/time.hpp"

namespace tervalo::core::testing {

using namespace std::chrono_literals;

inline constexpr const char* kTestOtp = "abcd2345";
inline constexpr const char* kTestFrom = "servidor-de-prueba";

// A fixed seed gives the host the same identity in every run.
inline proto::Identity test_identity() {
  proto::crypto::Key32 seed{};
  seed.fill(7);
  return proto::identity_from_seed(seed);
}

inline HostConfig test_config() {
  HostConfig c;
  c.hostname = "equipo-anfitrion";
  c.otp = kTestOtp;
  c.allow = {.approval = true, .input = true, .clipboard = true, .files = true};
  return c;
}

// The 5 s limits leave a slow machine room to finish, while the millisecond ones keep polling and
// retries from slowing the tests.
inline HostSessionTimings short_timings() {
  HostSessionTimings t;
  t.handshake_read = 5s;
  t.approval = 5s;
  t.viewer_silence = 5s;
  t.close_grace = 1s;
  t.clipboard_poll = 50ms;
  t.ack_wait = 20ms;
  t.capture_retry = 20ms;
  return t;
}

// The host side: shared state, memory platform and the application's end of the event queue.
struct HostSide {
  rt::Runtime& runtime;
  platform::MemoryPlatform memory = platform::make_memory_platform("Linux");
  std::optional<rt::Receiver<HostEvent>> events;
  std::shared_ptr<HostShared> shared;

  // Over the memory platform, with two displays.
  HostSide(rt::Runtime& rt, HostConfig config = test_config()) : HostSide(rt, std::move(config), nullptr) {}

  // Over `platform` when given.
  HostSide(rt::Runtime& rt, HostConfig config, std::shared_ptr<platform::Platform> platform) : runtime(rt) {
    // The second display starts at x = 64, exactly where the 64-pixel-wide first one ends. With a
    // platform passed in, the session uses that one and these displays play no part.
    memory.screen->set_displays({proto::DisplayInfo{0, "Principal", 0, 0, 64, 48, 1.0F, true},
                                 proto::DisplayInfo{1, "Segunda", 64, 0, 32, 16, 1.0F, false}});
    auto [tx, rx] = rt::unbounded_channel<HostEvent>();
    events.emplace(std::move(rx));
    shared = std::make_shared<HostShared>(test_identity(), std::move(config),
                                          platform ? std::move(platform) : memory.platform, std::move(tx),
                                          runtime.blocking());
  }

  // Empty both when the limit passes and when the channel has closed; the two layers of the result
  // are folded into one.
  std::optional<HostEvent> next_event(std::chrono::milliseconds limit = 5s) {
    auto got = runtime.block_on(rt::with_timeout(limit, events->recv()));
    if (!got || !*got) return std::nullopt;
    return std::move(**got);
  }
  // Events of other types are consumed and lost on the way. The limit starts afresh for each
  // event, so the total wait can be longer than `limit`.
  template <class T>
  std::optional<T> next_event_of(std::chrono::milliseconds limit = 5s) {
    for (;;) {
      auto e = next_event(limit);
      if (!e) return std::nullopt;
      if (auto* v = std::get_if<T>(&*e)) return std::move(*v);
    }
  }
};

// One connection: the host session runs on one end, the test drives the viewer on the other.
struct Connection {
  HostSide& host;
  SocketPair pair;
  rt::Task<std::expected<void, std::string>> session;
  std::optional<proto::SecureWriter> writer;
  std::optional<rt::Receiver<proto::SessionMsg>> inbox;
  // Shared with the reader coroutine, so the slot stays valid for as long as either side holds it.
  std::shared_ptr<std::optional<proto::WireError>> read_error = std::make_shared<std::optional<proto::WireError>>();
  rt::Task<void> reader_task;

  Connection(HostSide& h, HostSessionTimings timings = short_timings())
      : host(h), pair(connected_pair(h.runtime.context())) {
    // The session starts running here, on the host socket's strand, before the viewer has sent
    // anything.
    session = rt::spawn(pair.host->get_executor(), host_session(host.shared, pair.host, kTestFrom, timings));
  }
  ~Connection() {
    // The reader is aborted first; closing the socket then ends the connection for the host
    // session, which gets up to 10 s to finish.
    if (reader_task.valid()) reader_task.abort();
    close_viewer();
    (void)host.runtime.block_on(session.join_for(10s));
  }

  // The viewer's end goes away, as when its program closes.
  void close_viewer() {
    // The socket is passed as a parameter because a coroutine copies its parameters into its own
    // frame. A capture would live in the temporary lambda, which may be gone while the coroutine
    // still runs.
    on_viewer_strand([](std::shared_ptr<asio::ip::tcp::socket> s) -> asio::awaitable<bool> {
      std::error_code ignored;
      s->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      s->close(ignored);
      co_return true;
    }(pair.viewer));
  }

  // Runs `body` on the strand that the reader also uses, so the two never touch the socket at the
  // same time. It blocks the caller, so call it from the test thread and not from inside a
  // coroutine of the runtime.
  template <class T>
  T on_viewer_strand(asio::awaitable<T> body) {
    auto task = rt::spawn(pair.viewer->get_executor(), std::move(body));
    auto result = host.runtime.block_on(task.join());
    return std::move(*result);
  }

  // The viewer's handshake; on success the viewer's halves are ready and a reader collects what
  // the host sends.
  std::expected<ViewerHandshakeSuccess, ViewerHandshakeError> handshake(std::string password) {
    auto socket = pair.viewer;
    ViewerCredentials creds{std::move(password), 123456789, "portatil-tecnico", 5s};
    auto result = on_viewer_strand(
        [](std::shared_ptr<asio::ip::tcp::socket> s,
           ViewerCredentials c) -> asio::awaitable<std::expected<ViewerHandshakeSuccess, ViewerHandshakeError>> {
          co_return co_await viewer_handshake(*s, c);
        }(socket, creds));
    // A refused handshake leaves no keys, so writer, inbox and reader stay unset and the caller
    // only gets the error.
    if (result) start(result->keys);
    return result;
  }

  void start(const proto::SessionKeys& keys) {
    // The writer half stays here for send(); the reader half moves into the task below, which is
    // its only user.
    auto [w, r] = proto::split_secure(pair.viewer, keys, proto::Side::Viewer);
    writer.emplace(std::move(w));
    auto [tx, rx] = rt::unbounded_channel<proto::SessionMsg>();
    inbox.emplace(std::move(rx));
    reader_task = rt::spawn(
        pair.viewer->get_executor(),
        [](proto::SecureReader reader, rt::Sender<proto::SessionMsg> out,
           std::shared_ptr<std::optional<proto::WireError>> error) -> asio::awaitable<void> {
          for (;;) {
            auto m = co_await reader.recv();
            // The error is stored before the coroutine ends and releases its sender, so a test
            // that sees the inbox end can already find the reason in read_error.
            if (!m) {
              *error = m.error();
              co_return;
            }
            if (!out.send(std::move(*m))) co_return;
          }
        }(std::move(r), std::move(tx), read_error));
  }

  // Waits until the write has ended but drops its outcome: a test that expects a failure has to
  // look at result() or at the inbox.
  void send(proto::SessionMsg msg) {
    on_viewer_strand([](proto::SecureWriter& w, proto::SessionMsg m) -> asio::awaitable<bool> {
      auto sent = co_await w.send(m);
      co_return sent.has_value();
    }(*writer, std::move(msg)));
  }

  // The next message, skipping screen updates unless asked for them; nullopt on timeout or end.
  std::optional<proto::SessionMsg> next(std::chrono::milliseconds limit = 5s, bool frames = false) {
    // One deadline covers the whole call, so a steady stream of skipped frames cannot prolong the
    // wait.
    const auto deadline = rt::Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - rt::Clock::now());
      if (left <= 0ms) return std::nullopt;
      auto got = host.runtime.block_on(rt::with_timeout(left, inbox->recv()));
      if (!got || !*got) return std::nullopt;
      if (!frames && std::holds_alternative<proto::session::Frame>(**got)) continue;
      return std::move(**got);
    }
  }
  template <class T>
  std::optional<T> next_of(std::chrono::milliseconds limit = 5s) {
    const auto deadline = rt::Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - rt::Clock::now());
      // Frames are let through only when T is Frame itself; otherwise next() would discard the
      // very message being looked for. Other messages that do not match are dropped.
      auto m = next(left, std::is_same_v<T, proto::session::Frame>);
      if (!m) return std::nullopt;
      if (auto* v = std::get_if<T>(&*m)) return std::move(*v);
    }
  }

  // Handshake with the one-time password, then Accepted and HostInfo.
  proto::HostInfo open() {
    auto hs = handshake(kTestOtp);
    EXPECT_TRUE(hs.has_value());
    // Accepted has to be the first message that is not a frame, whereas HostInfo may follow after
    // others.
    auto accepted = next();
    EXPECT_TRUE(accepted && std::holds_alternative<proto::session::Accepted>(*accepted));
    auto info = next_of<proto::session::HostInfo>();
    EXPECT_TRUE(info.has_value());
    return info ? info->info : proto::HostInfo{};
  }

  // Gives the session's own outcome. A session still running at the limit is reported as an error
  // with its own text, so a test cannot mistake it for a normal end.
  std::expected<void, std::string> result(std::chrono::milliseconds limit = 10s) {
    auto r = host.runtime.block_on(session.join_for(limit));
    if (!r || !*r) return std::unexpected(std::string("la sesión no terminó"));
    return **r;
  }
};

}  // namespace tervalo::core::testing
