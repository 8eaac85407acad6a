/*
 * Gives the link tests their shared fixture: a runtime, a fresh host identity, the host state and
 * the channel its events arrive on. A test starts a server, calls make_host with its address, then
 * start_link, and reads what happens through the next_ methods. make_host has to come first,
 * because it creates the shared state and the event channel that the link and those methods use.
 */
#pragma once

// A host's server link against a real in-process tervalo-relay (or a scripted server) on loopback,
// with every time limit shortened, and the HostEvents it reports.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "tervalo/core/server_link.hpp"
#include "tervalo/proto/crypto.hpp"
#include "tervalo/proto/identity.hpp"
#include "tervalo/rt/runtime.hpp"
#include "tervalo/server/relay_server.hpp"

namespace tervalo::core::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Port 0 gives each relay a free port of its own; tests read it back from local_endpoint.
inline server::RelayConfig relay_config() {
  server::RelayConfig config;
  config.listen = asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0);
  config.threads = 2;
  config.limits.requests_per_minute = 0;
  config.times.join_wait = 1s;
  config.times.refusal_linger = 100ms;
  return config;
}

// The values depend on each other: three heartbeats fit into the silence limit (100, 200 and 300
// of 350 ms), and the reconnect wait doubles from 100 to 800 ms in three steps.
inline ServerLinkTimings fast_timings() {
  ServerLinkTimings t;
  t.connect = 1s;
  t.heartbeat = 100ms;
  t.silence_limit = 350ms;
  t.reconnect_min = 100ms;
  t.reconnect_max = 800ms;
  t.stable_link = 2s;
  t.reply_limit = 500ms;
  return t;
}

class LinkHarness : public ::testing::Test {
 protected:
  // The link is stopped before its update folder is removed, so nothing can write there
  // afterwards.
  ~LinkHarness() override {
    stop_link();
    if (!update_folder.empty()) std::filesystem::remove_all(update_folder);
  }

  std::unique_ptr<server::RelayServer> start_relay(server::RelayConfig config = relay_config()) {
    auto started = server::RelayServer::start(std::move(config));
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value; on failure
    // the caller gets nullptr.
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    return started ? std::move(*started) : nullptr;
  }

  static std::string address_of(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

  void make_host(std::string server, const std::function<void(HostConfig&)>& tweak = {}) {
    HostConfig config;
    config.server = std::move(server);
    config.hostname = "equipo-de-prueba";
    config.os = "Linux";
    config.app_version = "0.1.0";
    config.build = 10;
    if (tweak) tweak(config);
    // Each host gets a new channel, so events left over from an earlier case in the same test are
    // not read by the next one.
    auto [tx, rx] = rt::unbounded_channel<HostEvent>();
    events.emplace(std::move(rx));
    shared = std::make_shared<HostShared>(identity, std::move(config), nullptr, std::move(tx), runtime.blocking());
  }

  ServerLinkOptions options() {
    ServerLinkOptions o;
    o.timings = fast_timings();
    // The process id keeps test processes that run side by side out of each other's folder. The
    // path is also stored in the fixture, for the destructor to remove.
    update_folder = std::filesystem::temp_directory_path() / ("tervalo-link-" + std::to_string(::getpid()));
    o.update_folder = update_folder;
    return o;
  }

  void start_link(ServerLinkOptions o) { link = runtime.spawn(server_link(shared, std::move(o))); }
  void start_link() { start_link(options()); }

  void stop_link() {
    if (!link.valid()) return;
    link.abort();
    // Waits until the aborted link is gone, so that a caller may replace shared or start another
    // link.
    runtime.block_on(link.join());
    link = {};
  }

  std::optional<HostEvent> next_event(Clock::duration limit = 5s) {
    auto got = runtime.block_on(rt::with_timeout(limit, events->recv()));
    // The outer value is missing after a timeout, the inner one when the receiver yields no event;
    // both become nullopt.
    if (!got || !*got) return std::nullopt;
    return std::move(**got);
  }

  // The next event's Offline text; nullopt when the next event is something else or none comes.
  std::optional<std::string> next_offline(Clock::duration limit = 5s) {
    auto event = next_event(limit);
    if (!event) return std::nullopt;
    if (auto* off = std::get_if<host_event::Offline>(&*event)) return off->error;
    return std::nullopt;
  }
  // Takes one event off the channel whatever its kind, so an Offline met here is lost to later
  // calls.
  std::optional<std::uint64_t> next_online(Clock::duration limit = 5s) {
    auto event = next_event(limit);
    if (!event) return std::nullopt;
    if (auto* on = std::get_if<host_event::Online>(&*event)) return on->id;
    return std::nullopt;
  }

  std::uint64_t own_id() const { return proto::device_id(identity.public_key); }

  // Declared first and so destroyed last, after the task, the shared state and the receiver.
  rt::Runtime runtime{3, 2};
  proto::Identity identity = [] {
    proto::crypto::Key32 seed{};
    proto::crypto::random_bytes(seed);
    return proto::identity_from_seed(seed);
  }();
  std::optional<rt::Receiver<HostEvent>> events;
  std::shared_ptr<HostShared> shared;
  rt::Task<void> link;
  std::filesystem::path update_folder;
};

}  // namespace tervalo::core::testing
