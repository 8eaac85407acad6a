#include "tervalo/app/window_events.hpp"

#include "app_fixture.hpp"

namespace tervalo::app::testing {
namespace {

// The shell calls these on the UI thread.
struct WindowEventsTest : AppFixture {
  bool window_event(const std::string& label, WindowEventKind event) {
    return ui.on_ui_thread([&] { return on_window_event(*app, label, event); });
  }
  void tray_menu(std::string_view item) {
    ui.on_ui_thread([&] { on_tray_menu(*app, item); });
  }
};

TEST_F(WindowEventsTest, ClosingTheMainWindowHidesItAndOthersCloseNormally) {
  EXPECT_TRUE(window_event("main", WindowEventKind::close_requested));
  EXPECT_FALSE(window_event("viewer-1", WindowEventKind::close_requested));
  EXPECT_EQ(ui.hidden_windows, (std::vector<std::string>{"main"}));
}

TEST_F(WindowEventsTest, ADestroyedViewerWindowRemovesItsEntryByNumber) {
  for (std::uint32_t n : {7u, 8u, 9u}) app->state.viewers.lock()->emplace(n, ViewerEntry{});
  window_event("viewer-+7", WindowEventKind::destroyed);
  window_event("viewer-7", WindowEventKind::destroyed);  // already gone: nothing
  for (const char* label : {"viewer-8x", "viewer-", "viewer--8", "viewer-4294967304", "main"}) {
    window_event(label, WindowEventKind::destroyed);
  }
  auto viewers = app->state.viewers.lock();
  EXPECT_FALSE(viewers->contains(7));
  EXPECT_TRUE(viewers->contains(8));
  EXPECT_TRUE(viewers->contains(9));
}

TEST_F(WindowEventsTest, TrayMenuShowsTheWindowOrExits) {
  tray_menu("mostrar");
  tray_menu("otro");
  EXPECT_EQ(ui.main_shown, (std::vector<bool>{true}));
  EXPECT_FALSE(ui.exit_status);
  tray_menu("salir");
  EXPECT_EQ(ui.exit_status, 0);
}

}  // namespace
}  // namespace tervalo::app::testing
