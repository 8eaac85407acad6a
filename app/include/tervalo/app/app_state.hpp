#pragma once

// The application's one shared record. Each field with a lock is held briefly and never across a
// wait. Two at once only in these orders: otp -> status -> sessions (state snapshot);
// viewers -> settings; settings -> the host configuration's write lock. persist_settings holds its
// write lock around a brief settings lock, so nobody may take that write lock under `settings`.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tervalo/app/guarded.hpp"
#include "tervalo/app/session_events.hpp"
#include "tervalo/app/settings.hpp"
#include "tervalo/core/host_shared.hpp"
#include "tervalo/core/viewer_event.hpp"
#include "tervalo/core/viewer_session.hpp"
#include "tervalo/proto/bytes.hpp"
#include "tervalo/rt/oneshot.hpp"

namespace tervalo::app {

// The host side as the user sees it.
struct HostStatus {
  bool online = false;
  bool connecting = true;
  std::optional<std::string> error;  // the last link error

  bool operator==(const HostStatus&) const = default;
};

// One host session shown in the main window.
struct SessionInfo {
  std::uint64_t session = 0;
  std::string viewer;
  std::string from;
  std::string auth;  // the authentication mode as the user reads it
  std::int64_t started = 0;  // Unix seconds

  bool operator==(const SessionInfo&) const = default;
};

// The clipboard text last sent to or received from one viewer session's host.
struct SharedClipboardText {
  std::mutex mutex;
  std::optional<std::string> text;
};

// One viewer window.
struct ViewerEntry {
  std::string name;  // the remote computer's name
  std::shared_ptr<core::ViewerSession> session;
  std::shared_ptr<SharedClipboardText> last_clipboard = std::make_shared<SharedClipboardText>();
  std::optional<SessionEvents> events;  // taken once by the window
  std::uint64_t target = 0;  // the remote device ID
};

// The cancel of the connection attempt that waits now; `attempt` tells attempts apart, so that
// one ending never empties the slot of another.
struct ConnectCancel {
  std::uint64_t attempt = 0;
  rt::OneshotSender<std::monostate> sender;
};

// A downloaded and verified installer waiting to be started, with what its download announced:
// the file is checked against them again right before it starts.
struct PendingUpdate {
  std::filesystem::path installer;
  proto::Bytes sha256;
  proto::Bytes signature;
};

struct AppState {
  AppState(std::filesystem::path settings_path, std::string hostname, std::shared_ptr<core::HostShared> host,
           Settings settings, std::string otp)
      : settings_path(std::move(settings_path)),
        hostname(std::move(hostname)),
        host(std::move(host)),
        settings(std::move(settings)),
        otp(std::move(otp)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::filesystem::path settings_path;
  const std::string hostname;
  const std::shared_ptr<core::HostShared> host;
  Guarded<Settings> settings;
  Guarded<std::string> otp;
  Guarded<HostStatus> status;
  Guarded<std::map<std::uint64_t, rt::OneshotSender<bool>>> pending_approvals;
  Guarded<std::vector<SessionInfo>> sessions;  // in order of arrival
  Guarded<std::map<std::uint32_t, ViewerEntry>> viewers;
  Guarded<std::optional<ConnectCancel>> connect_cancel;
  Guarded<std::optional<PendingUpdate>> pending_update;
  std::atomic<std::uint32_t> next_viewer{1};

  // A viewer-window number never used before in this run.
  std::uint32_t take_viewer_number() { return next_viewer.fetch_add(1); }
};

}  // namespace tervalo::app
