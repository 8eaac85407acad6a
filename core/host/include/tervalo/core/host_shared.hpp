#pragma once

// The host side's state for the whole life of the process, shared by the server link, every host
// session and the application.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "tervalo/core/auth_failure_log.hpp"
#include "tervalo/core/host_config.hpp"
#include "tervalo/core/host_event.hpp"
#include "tervalo/platform/platform.hpp"
#include "tervalo/proto/identity.hpp"
#include "tervalo/rt/blocking.hpp"
#include "tervalo/rt/channel.hpp"
#include "tervalo/rt/notify.hpp"

namespace tervalo::core {

struct HostSessionEntry;

// Transfer ids of transfers the host starts: 1, 3, 5, ... for the whole process.
std::uint32_t next_host_transfer_id();

class HostShared {
 public:
  // `blocking` runs the capture, clipboard and file-system work of the host sessions; it must
  // outlive every session.
  HostShared(const proto::Identity& identity, HostConfig config, std::shared_ptr<platform::Platform> platform,
             rt::Sender<HostEvent> host_events, rt::BlockingPool& blocking,
             AuthFailureLog::Now clock = [] { return AuthFailureLog::Clock::now(); });
  ~HostShared();
  HostShared(const HostShared&) = delete;
  HostShared& operator=(const HostShared&) = delete;

  const proto::Identity& identity() const { return identity_; }
  const std::shared_ptr<platform::Platform>& platform() const { return platform_; }
  rt::BlockingPool& blocking() const { return blocking_; }

  // A copy taken under the read lock.
  HostConfig config_snapshot() const;
  // Applies `change` to the configuration under the write lock, in one step.
  void update_config(const std::function<void(HostConfig&)>& change);
  // Computes the verifier of `password` for this device (outside the lock) and stores it; an empty
  // password removes it.
  void set_permanent_verifier(std::string_view password);

  // Never waits; dropped when the application's receiver is gone.
  void emit(HostEvent event);

  AuthFailureLog& auth_failures() { return auth_failures_; }
  // The id of a connection that passed the handshake: 1 for the first of the process, then 2, ...
  std::uint64_t take_session_id() { return next_session_.fetch_add(1); }
  // Raised after the server address or the access key changed.
  rt::Notify& server_link_wakeup() { return server_link_wakeup_; }
  // True the first time only: the server link asks for an update once per process.
  bool claim_update_request() { return !update_requested_.exchange(true); }

  // Ends a running session from this side; false when no session has that id.
  bool disconnect(std::uint64_t session);
  // Sends a chat line to a session's viewer; false when there is no such session or it has ended.
  bool chat(std::uint64_t session, std::string text);
  // Starts sending a local file to a session's viewer; its transfer id, or none without a session.
  std::optional<std::uint32_t> send_file(std::uint64_t session, std::filesystem::path path);

  // The host session's own registration.
  void add_session(HostSessionEntry entry);
  void remove_session(std::uint64_t session);
  std::size_t session_count() const;

 private:
  struct Sessions;

  proto::Identity identity_;
  mutable std::shared_mutex config_mutex_;
  HostConfig config_;
  std::shared_ptr<platform::Platform> platform_;
  rt::Sender<HostEvent> host_events_;
  rt::BlockingPool& blocking_;
  AuthFailureLog auth_failures_;
  std::atomic<std::uint64_t> next_session_{1};
  std::shared_ptr<Sessions> sessions_;
  rt::Notify server_link_wakeup_;
  std::atomic<bool> update_requested_{false};
};

}  // namespace tervalo::core
