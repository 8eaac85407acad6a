#include "tervalo/shell/tray.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "private_environment.hpp"
#include "tervalo/testing/xvfb.hpp"

namespace tervalo::shell {
namespace {

// A session with no StatusNotifier host: the icon cannot be shown anywhere, and the program must
// still build it, run its loop and end normally.
TEST(Tray, WithNoStatusNotifierHostTheProgramRunsOn) {
  auto x = tervalo::testing::XvfbServer::start();
  ASSERT_TRUE(x) << x.error();
  ::setenv("DISPLAY", (*x)->display_name().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus left behind
  ::setenv("GDK_GL", "disable", 1);   // a tray needs no GL driver
  testing::PrivateSessionBus::connection();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  std::vector<std::string> chosen;
  auto tray = Tray::create({.icon = "computer"}, [&](std::string_view id) { chosen.emplace_back(id); });
  ASSERT_TRUE(tray) << tray.error();
  // Long enough for the library to fall back to a status icon for want of a host.
  testing::iterate_until([] { return false; }, 2000);
  tray->reset();
  testing::iterate_until([] { return false; }, 100);
  EXPECT_TRUE(chosen.empty());
  // Before the X server goes: GTK ends the process when its display is lost.
  gdk_display_close(gdk_display_get_default());
}

}  // namespace
}  // namespace tervalo::shell
