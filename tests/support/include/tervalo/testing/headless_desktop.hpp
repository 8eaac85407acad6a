#pragma once

#include <unistd.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "tervalo/testing/scoped_env.hpp"
#include "tervalo/testing/session_bus.hpp"
#include "tervalo/testing/xvfb.hpp"

namespace tervalo::testing {

// What a GTK + WebKitGTK program needs to run headless: its own Xvfb and session bus, named in
// this process's environment for as long as it lives.
struct HeadlessDesktop {
  std::unique_ptr<XvfbServer> x;
  std::unique_ptr<SessionBus> bus;
  std::vector<std::unique_ptr<ScopedEnv>> environment;

  static std::expected<HeadlessDesktop, std::string> start() {
    auto x = XvfbServer::start();
    if (!x) {
      return std::unexpected(x.error());
    }
    auto bus = SessionBus::start();
    if (!bus) {
      return std::unexpected(bus.error());
    }
    std::vector<std::unique_ptr<ScopedEnv>> environment;
    auto set = [&](const char* name, const std::string& value) {
      environment.push_back(std::make_unique<ScopedEnv>(name, value));
    };
    set("DISPLAY", (*x)->display_name());
    set("DBUS_SESSION_BUS_ADDRESS", (*bus)->address());
    set("NO_AT_BRIDGE", "1");  // no accessibility bus here
    set("GTK_USE_PORTAL", "0");
    // WebKit's bubblewrap sandbox does not start for root.
    if (geteuid() == 0) set("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
    return HeadlessDesktop{std::move(*x), std::move(*bus), std::move(environment)};
  }
};

}  // namespace tervalo::testing
