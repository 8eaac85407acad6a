#pragma once

// One whole system on loopback for a test: the relay in this process, a host registered with it
// that shares its own Xvfb through the X11 backend, and viewers connecting to that host.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "event_log.hpp"
#include "tervalo/core/host_event.hpp"
#include "tervalo/core/host_session.hpp"
#include "tervalo/core/host_shared.hpp"
#include "tervalo/core/server_link.hpp"
#include "tervalo/core/viewer_connect.hpp"
#include "tervalo/rt/runtime.hpp"
#include "tervalo/server/relay_server.hpp"
#include "tervalo/testing/xvfb.hpp"

namespace tervalo::e2e {

using namespace std::chrono_literals;

inline constexpr const char* kOtp = "K7MPQ2XZ";
inline constexpr const char* kPermanent = "permanente-123";

struct WorldOptions {
  std::uint32_t width = 640;
  std::uint32_t height = 480;
  std::optional<std::string> access_key;      // required by the relay
  std::optional<std::string> host_access_key; // what the host sends; defaults to access_key
  std::optional<server::UpdateOffer> update;
  server::RelayLimits relay_limits;
  std::uint64_t build = 0;                    // the host's own build (0 asks for no update)
  proto::Bytes update_public_key;
  bool allow_approval = true;
  core::HostSessionTimings session_timings = short_session_timings();

  static core::HostSessionTimings short_session_timings() {
    core::HostSessionTimings t;
    t.approval = 20s;
    t.viewer_silence = 10s;
    return t;
  }
};

// A connection attempt still running: its events can be watched while it waits.
struct PendingViewer {
  std::unique_ptr<EventLog<core::ViewerEvent>> events;
  std::future<std::expected<core::ViewerSession, core::ConnectError>> result;
};

struct Viewer {
  std::expected<core::ViewerSession, core::ConnectError> result;
  std::unique_ptr<EventLog<core::ViewerEvent>> events;

  core::ViewerSession& session() { return *result; }
};

class World {
 public:
  // Not ready() when something could not be set up; see REQUIRE_WORLD.
  explicit World(const WorldOptions& options = {});
  ~World();

  bool ready() const { return ready_; }
  // Not ready only for want of an Xvfb program here.
  bool without_x_server() const { return without_x_server_; }
  const std::string& why_not() const { return why_not_; }

  testing::XvfbServer& xvfb() { return *xvfb_; }
  rt::Runtime& runtime() { return runtime_; }
  core::HostShared& host() { return *host_; }
  EventLog<core::HostEvent>& host_events() { return *host_events_; }
  std::uint64_t host_id() const { return host_id_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::string server_address() const;

  core::ViewerConfig viewer_config(std::string password) const;
  // Runs viewer_connect in a task of its own and waits for its result.
  Viewer connect(core::ViewerConfig config, core::ViewerTimings timings = {});
  PendingViewer connect_async(core::ViewerConfig config, core::ViewerTimings timings = {});

  // The relay goes away and comes back on the same address.
  void stop_relay();
  bool restart_relay();

 private:
  bool start_relay();

  WorldOptions options_;
  bool ready_ = false;
  bool without_x_server_ = false;
  std::string why_not_;
  std::filesystem::path folder_;
  rt::Runtime runtime_{4, 4};
  std::unique_ptr<testing::XvfbServer> xvfb_;
  std::unique_ptr<server::RelayServer> relay_;
  std::uint16_t relay_port_ = 0;
  std::shared_ptr<core::HostShared> host_;
  std::unique_ptr<EventLog<core::HostEvent>> host_events_;
  rt::AbortOnDrop<void> link_;
  std::uint64_t host_id_ = 0;
};

}  // namespace tervalo::e2e

// Skips the test when this machine has no Xvfb; any other failure to set the world up (the relay
// does not start, the host does not come online) fails it.
#define REQUIRE_WORLD(w)                               \
  if ((w).ready()) {                                   \
  } else if ((w).without_x_server())                   \
    GTEST_SKIP() << (w).why_not();                     \
  else                                                 \
    GTEST_FAIL() << (w).why_not()
