#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "child_process.hpp"
#include "desk.hpp"
#include "program_copy.hpp"
#include "tervalo/testing/session_bus.hpp"

namespace tervalo::program_e2e {

inline constexpr std::uint32_t HOST_FRAME_COLOUR = 0xff00ff;  // the border painted round the host screen
inline constexpr const char* MAIN_WINDOW = "^TERVALO Remote$";
inline constexpr const char* VIEWER_WINDOW = "^vm · ";

struct ProgramPairOptions {
  std::filesystem::path work;   // emptied, then the copies' homes, the relay's log and the received files
  std::filesystem::path shots;  // emptied, then the screenshots
  int host_width = 1280, host_height = 800;
  std::string viewer_quality = "calidad";
};

// The whole program as two people use it: tervalo-relay, a host copy of tervalo-remote on a screen
// of its own and a viewer copy on another, each with its own data folders and session bus. The host
// screen shows a border to find the canvas by, and blocks inside.
class ProgramPair {
 public:
  // Everything started, both main windows open.
  static std::expected<std::unique_ptr<ProgramPair>, std::string> start(ProgramPairOptions options);
  ProgramPair(const ProgramPair&) = delete;
  ProgramPair& operator=(const ProgramPair&) = delete;

  const ProgramPairOptions& options() const { return options_; }
  Desk& host_desk() { return *host_desk_; }
  Desk& viewer_desk() { return *viewer_desk_; }
  ProgramCopy& host() { return *host_; }
  ProgramCopy& viewer() { return *viewer_; }
  // The relay's address, as both copies' settings hold it.
  const std::string& server() const { return server_; }

  // Writes both screens to the shots folder as NN-step-host.jpg and NN-step-viewer.jpg.
  void shoot(const std::string& step);
  // The host's ID and one-time password as its main page shows them (select all, copy).
  std::expected<std::pair<std::string, std::string>, std::string> host_credentials();
  // Types the ID and password into the viewer's connect form and presses Return; an error when the
  // form was not there to type into.
  std::expected<void, std::string> ask_to_connect(const std::string& id, const std::string& password);
  // Connects with the host's password and waits for the viewer window's canvas to show the host's
  // screen; the canvas's rectangle on the viewer's screen.
  std::expected<Rect, std::string> connect_and_show();
  // Where the canvas shows the host's screen (the painted border's bounds), once it does.
  std::optional<Rect> canvas_rect();
  // A host screen point as a viewer screen point through the canvas.
  std::pair<int, int> on_canvas(const Rect& canvas, int host_x, int host_y) const;

 private:
  explicit ProgramPair(ProgramPairOptions options) : options_(std::move(options)) {}
  std::expected<void, std::string> start_all();

  ProgramPairOptions options_;
  std::string server_;
  std::unique_ptr<testing::SessionBus> host_bus_, viewer_bus_;
  std::unique_ptr<Desk> host_desk_, viewer_desk_;
  std::optional<ChildProcess> relay_;
  std::optional<ProgramCopy> host_, viewer_;
  int shot_number_ = 0;
};

}  // namespace tervalo::program_e2e
