#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "child_process.hpp"
#include "desk.hpp"
#include "program_copy.hpp"
#include "tervalo/testing/session_bus.hpp"

namespace tervalo::program_e2e {

inline constexpr std::uint32_t HOST_FRAME_COLOUR = 0xff00ff;  // the border painted round the host screen
inline constexpr const char* MAIN_WINDOW = "^TERVALO Remote$";
inline constexpr const char* VIEWER_WINDOW = "^vm · ";

// The whole program as two people use it: tervalo-relay, a host copy of tervalo-remote on a screen
// of its own and a viewer copy on another, each with its own data folders and session bus.
class ProgramWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes both screens to the shots folder as NN-step-host.jpg and NN-step-viewer.jpg.
  void shoot(const std::string& step);
  // The host's ID and one-time password as its main page shows them (select all, copy).
  std::pair<std::string, std::string> host_credentials();
  // Types the ID and password into the viewer's connect form and presses Return.
  void ask_to_connect(const std::string& id, const std::string& password);
  // Connects with the host's password and waits for the viewer window's canvas to show the host's
  // screen; the canvas's rectangle on the viewer's screen.
  std::optional<Rect> connect_and_show();
  // Where the canvas shows the host's screen (the painted border's bounds), once it does.
  std::optional<Rect> canvas_rect();
  // A host screen point as a viewer screen point through the canvas.
  std::pair<int, int> on_canvas(const Rect& canvas, int host_x, int host_y) const;

  std::filesystem::path work_;
  std::filesystem::path shots_;
  std::unique_ptr<testing::SessionBus> host_bus_, viewer_bus_;
  std::unique_ptr<Desk> host_desk_, viewer_desk_;
  std::optional<ChildProcess> relay_;
  std::optional<ProgramCopy> host_, viewer_;
  int shot_number_ = 0;
  int host_width_ = 1280, host_height_ = 800;
  std::string viewer_quality_ = "calidad";
};

}  // namespace tervalo::program_e2e
