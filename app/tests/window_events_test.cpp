/*
 * Drives the window and tray handlers with labels and menu ids, then reads the effects from the
 * fixture's ui record and the app's viewer table. For a close request, true goes with hiding the
 * window and false with letting it close.
 */
#include "tervalo/app/window_events.hpp"

#include "app_fixture.hpp"

namespace tervalo::app::testing {
namespace {

TEST_F(AppFixture, ClosingTheMainWindowHidesItAndOthersCloseNormally) {
  EXPECT_TRUE(on_window_event(*app, "main", WindowEventKind::close_requested));
  EXPECT_FALSE(on_window_event(*app, "viewer-1", WindowEventKind::close_requested));
  EXPECT_EQ(ui.hidden_windows, (std::vector<std::string>{"main"}));
}

TEST_F(AppFixture, ADestroyedViewerWindowRemovesItsEntryByNumber) {
  for (std::uint32_t n : {7u, 8u, 9u}) app->state.viewers.lock()->emplace(n, ViewerEntry{});
  on_window_event(*app, "viewer-+7", WindowEventKind::destroyed);
  on_window_event(*app, "viewer-7", WindowEventKind::destroyed);  // already gone: nothing
  // None of these may remove entry 8 or 9. 4294967304 is 2^32 + 8, which would wrap to 8 if cut to
  // 32 bits.
  for (const char* label : {"viewer-8x", "viewer-", "viewer--8", "viewer-4294967304", "main"}) {
    on_window_event(*app, label, WindowEventKind::destroyed);
  }
  auto viewers = app->state.viewers.lock();
  EXPECT_FALSE(viewers->contains(7));
  EXPECT_TRUE(viewers->contains(8));
  EXPECT_TRUE(viewers->contains(9));
}

TEST_F(AppFixture, TrayMenuShowsTheWindowOrExits) {
  on_tray_menu(*app, "mostrar");
  // An unknown id does nothing, so main_shown keeps its single entry.
  on_tray_menu(*app, "otro");
  EXPECT_EQ(ui.main_shown, (std::vector<bool>{true}));
  EXPECT_FALSE(ui.exit_status);
  on_tray_menu(*app, "salir");
  EXPECT_EQ(ui.exit_status, 0);
}

}  // namespace
}  // namespace tervalo::app::testing
