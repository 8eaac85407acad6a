#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>

namespace tervalo::testing {

// A private D-Bus session bus (dbus-daemon --session) of its own, stopped and reaped on destruction.
class SessionBus {
 public:
  static std::expected<std::unique_ptr<SessionBus>, std::string> start();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  SessionBus(pid_t pid, std::string address) : pid_(pid), address_(std::move(address)) {}
  pid_t pid_;
  std::string address_;
};

}  // namespace tervalo::testing
