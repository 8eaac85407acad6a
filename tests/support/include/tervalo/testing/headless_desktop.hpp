#pragma once

#include <unistd.h>

#include <cstdlib>
#include <expected>
#include <memory>
#include <string>

#include "tervalo/testing/session_bus.hpp"
#include "tervalo/testing/xvfb.hpp"

namespace tervalo::testing {

// What a GTK + WebKitGTK program needs to run headless: its own Xvfb and session bus, named in
// this process's environment.
struct HeadlessDesktop {
  std::unique_ptr<XvfbServer> x;
  std::unique_ptr<SessionBus> bus;

  static std::expected<HeadlessDesktop, std::string> start() {
    auto x = XvfbServer::start();
    if (!x) {
      return std::unexpected(x.error());
    }
    auto bus = SessionBus::start();
    if (!bus) {
      return std::unexpected(bus.error());
    }
    setenv("DISPLAY", (*x)->display_name().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", (*bus)->address().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus here
    setenv("GTK_USE_PORTAL", "0", 1);
    // WebKit's bubblewrap sandbox does not start for root.
    if (geteuid() == 0) {
      setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    }
    return HeadlessDesktop{std::move(*x), std::move(*bus)};
  }
};

}  // namespace tervalo::testing
