#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tervalo/shell/channel.hpp"
#include "tervalo/shell/responder.hpp"

namespace tervalo::shell {

struct Size {
  int width = 0;
  int height = 0;
};

struct WindowConfig {
  std::string label;
  std::string page = "index.html";  // a file of the embedded pages
  std::string title;
  Size size{800, 600};
  std::optional<Size> minimum_size;
  bool centred = true;
  bool visible = true;
};

enum class WindowEvent { close_requested, destroyed };
enum class CloseDecision { allow, prevent };

// Window events on the main thread; the decision counts only for close_requested.
using WindowEventHandler = std::function<CloseDecision(const std::string& label, WindowEvent event)>;
// A page command on the main thread. The handler may answer at once or keep the responder and
// complete it later from any thread.
using CommandHandler =
    std::function<void(const std::string& label, const std::string& command, nlohmann::json args, Responder responder)>;
// The page asked to show a path in the file manager.
using RevealHandler = std::function<std::expected<void, std::string>(const std::string& path)>;

struct ShellOptions {
  std::string pages_resource = "/tervalo/pages";  // where tervalo_embed_pages put the page files
  std::vector<WindowConfig> windows;              // opened by create(), in this order
  WindowEventHandler on_window_event;
  CommandHandler on_command;
  RevealHandler on_reveal;
};

// The desktop shell: one GTK main loop, its windows and their pages. Unless noted, methods are for
// the main thread only.
class Shell {
 public:
  // Initialises GTK (DISPLAY must be set) and opens the configured windows.
  static std::expected<std::unique_ptr<Shell>, std::string> create(ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the main loop until quit().
  void run();
  // Any thread.
  void quit();
  // Any thread: runs the operation on the main thread, after those posted before it.
  bool post(std::function<void()> operation);
  // Any thread: whether the caller runs on the main thread (the one that created the shell).
  bool is_main_thread() const;

  std::expected<void, std::string> open_window(const WindowConfig& config);
  // These return false when no window has the label.
  bool show(const std::string& label);  // and de-iconify, without taking the focus
  bool hide(const std::string& label);
  bool present(const std::string& label);  // show, de-iconify and focus
  bool set_title(const std::string& label, const std::string& title);
  bool set_fullscreen(const std::string& label, bool fullscreen);
  std::optional<bool> is_fullscreen(const std::string& label) const;
  std::optional<bool> is_visible(const std::string& label) const;
  // Asks the window to close, as its close button does (the window event handler may prevent it).
  bool close(const std::string& label);
  // Destroys the window without asking.
  bool destroy(const std::string& label);
  std::vector<std::string> labels() const;

  // Any thread: a named event for the page listeners of one window; dropped when there is no
  // such window or page.
  void emit(const std::string& label, const std::string& event, const nlohmann::json& payload);
  // Any thread: the channel the window's page opened under this id, while it is open.
  std::optional<Channel> channel(const std::string& label, std::uint64_t id) const;
  // Any thread: whether a file dialog of this window returned this path in this run.
  bool was_chosen_in_dialog(const std::string& label, const std::string& path) const;

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tervalo::shell
