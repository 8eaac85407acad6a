#pragma once

// Viewer windows whose sessions talk to a host scripted by the test, over a real loopback
// connection: the test sends the host's messages and reads what the viewer side sent.

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "app_fixture.hpp"
#include "find_viewer.hpp"
#include "sealed_pair.hpp"

#include "tervalo/app/ui_names.hpp"
#include "tervalo/core/viewer_loops.hpp"
#include "tervalo/core/viewer_transfers.hpp"
#include "tervalo/proto/debug.hpp"

namespace tervalo::app::testing {

using namespace std::chrono_literals;
namespace msg = proto::session;

// The host end of one viewer window's session.
struct ScriptedHost {
  explicit ScriptedHost(rt::Runtime& runtime) : pair(runtime) {}

  bool send(const proto::SessionMsg& m) { return pair.send(m); }
  // The next message the viewer side sent, keep-alives left out; an error once it stopped sending.
  std::expected<proto::SessionMsg, proto::WireError> next() {
    for (;;) {
      auto m = recv();
      if (!m || (!std::holds_alternative<msg::Ping>(*m) && !std::holds_alternative<msg::Pong>(*m))) return m;
    }
  }
  // Any message; once the viewer side's stream has ended, no further read is tried.
  std::expected<proto::SessionMsg, proto::WireError> recv() {
    auto m = pair.recv();
    if (!m) ended = true;
    return m;
  }
  template <typename M>
  M next_as() {
    auto m = next();
    if (!m) throw std::runtime_error("the viewer side stopped sending");
    if (!std::holds_alternative<M>(*m)) throw std::runtime_error("another message came: " + proto::debug_string(*m));
    return std::get<M>(*m);
  }

  core::testing::SealedPair pair;
  std::shared_ptr<core::ViewerSession> session;
  bool ended = false;
};

inline proto::HostInfo host_info_allowing(proto::Permissions permissions) {
  proto::HostInfo info;
  info.hostname = "remoto";
  info.os = "Windows";
  info.displays = {{0, "Pantalla 1", 0, 0, 1920, 1080, 1.5F, true}, {1, "Pantalla 2", 1920, 0, 1280, 1024, 1.0F, false}};
  info.permissions = permissions;
  return info;
}

struct ViewerFixture : AppFixture {
  ~ViewerFixture() override {
    // Every session ends while the runtime still runs: the host says Bye, the viewer's writer
    // half-closes, then the handles go.
    for (auto& host : hosts) {
      host.send(msg::Bye{"fin de la prueba"});
      while (!host.ended) host.recv();
    }
    std::map<std::uint32_t, ViewerEntry> entries;
    std::swap(entries, *state->viewers.lock());
    entries.clear();
    for (auto& host : hosts) host.session.reset();
    std::this_thread::sleep_for(50ms);
  }

  // Viewer window n with a live session to a scripted host, as a connection leaves it.
  ScriptedHost& open_viewer(std::uint32_t n, proto::Permissions permissions = {true, true, true}) {
    ScriptedHost& host = hosts.emplace_back(runtime);
    auto [tx, rx] = rt::unbounded_channel<core::ViewerEvent>();
    core::SessionHandle writer = core::spawn_session(std::move(*host.pair.viewer_writer));
    auto registry = core::make_viewer_registry(folder.path() / "descargas", tx);
    const auto strand = host.pair.viewer_socket->get_executor();
    auto receive = rt::spawn(strand, core::viewer_receive_loop(std::move(*host.pair.viewer_reader), writer.commands,
                                                               registry, std::move(tx), runtime.blocking()));
    auto ping = rt::spawn(strand, core::viewer_ping(writer.commands, 1h));
    host.session = std::make_shared<core::ViewerSession>(core::ViewerSession::Parts{
        host_info_allowing(permissions), "123 456", std::move(receive), std::move(ping), std::move(writer), registry,
        strand, &runtime.blocking(), 2s});
    ViewerEntry entry;
    entry.name = "remoto";
    entry.session = host.session;
    entry.events.emplace(std::move(rx));
    entry.target = 123456789;
    state->viewers.lock()->emplace(n, std::move(entry));
    return host;
  }

  // Runs a viewer command from window n's own page, n added to the arguments.
  CommandResult from_viewer(std::uint32_t n, std::string_view command, nlohmann::json args = nlohmann::json::object()) {
    args["n"] = n;
    return invoke(command, std::move(args), viewer_window_label(n));
  }

  // Attaches window n's page on a fresh channel.
  std::shared_ptr<RecordingChannel> attach(std::uint32_t n, std::uint64_t channel_id = 1) {
    auto channel = ui.open_channel(viewer_window_label(n), channel_id);
    auto attached = from_viewer(n, "viewer_attach", {{"channel", channel_id}});
    if (!attached) throw std::runtime_error(attached.error());
    return channel;
  }

  bool has_viewer(std::uint32_t n) { return state->viewers.lock()->contains(n); }

  // Waits until `done()` holds, at most `limit`.
  template <typename Done>
  static bool eventually(Done done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  std::list<ScriptedHost> hosts;
};

}  // namespace tervalo::app::testing
