#include "recording_ui.hpp"

#include <gtest/gtest-spi.h>

namespace tervalo::app::testing {
namespace {

TEST(RecordingUi, PostsRunOnItsUiThreadAndAUiCallFromAnyOtherFailsTheTest) {
  RecordingUi ui;
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(std::thread([&ui] { ui.show_main_window(true); }).join(),
                                         "show_main_window was called off the UI thread");
  EXPECT_NONFATAL_FAILURE(ui.hide_window("main"), "hide_window was called off the UI thread");

  std::thread::id ran_on;
  ui.post([&] {
    ran_on = std::this_thread::get_id();
    ui.show_main_window(false);
  });
  ui.settle();
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(ui.main_shown, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tervalo::app::testing
