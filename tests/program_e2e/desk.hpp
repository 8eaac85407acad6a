#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "image.hpp"
#include "tervalo/testing/xvfb.hpp"
#include "x_clients.hpp"

namespace tervalo::program_e2e {

// Polls until the condition holds or the limit passes; generous limits keep a loaded machine green.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

// One screen of its own and what a person does at it: looking, moving the pointer, clicking,
// typing (through XTest, by xdotool), and the clipboard (xclip).
class Desk {
 public:
  static std::expected<std::unique_ptr<Desk>, std::string> start(std::string name, testing::XvfbOptions options);

  const std::string& name() const { return name_; }
  const std::string& display() const { return x_->display_name(); }
  testing::XvfbServer& x() { return *x_; }

  Image grab();
  // The geometry of the first mapped window whose title matches the regular expression.
  std::optional<Rect> window(const std::string& title_pattern);
  // Gives a window the keyboard focus, as a window manager does on a click (there is none here).
  bool focus(const std::string& title_pattern);

  // Asks a window to close, as a window manager's close button does (WM_DELETE_WINDOW).
  bool close(const std::string& title_pattern);

  bool move(int x, int y);
  bool click(int x, int y, int button = 1);
  bool type(const std::string& text);
  // xdotool key names, e.g. "Return", "ctrl+l".
  bool key(const std::string& keys);
  std::string clipboard();
  // The text of a window's page as a person copies it: a click on a bare spot (its left edge, half
  // way down), select all, copy; then the clipboard.
  std::string page_text_of(const std::string& title_pattern);
  // The same with the focus left where it is (a dialog's button), so nothing is clicked.
  std::string focused_page_text_of(const std::string& title_pattern);

 private:
  Desk(std::string name, std::unique_ptr<testing::XvfbServer> x)
      : name_(std::move(name)), x_(std::move(x)), reader_(x_->display_name()) {}
  std::string window_id(const std::string& title_pattern);
  std::string pointer_to(int x, int y) const;

  std::string name_;
  std::unique_ptr<testing::XvfbServer> x_;
  e2e::ScreenReader reader_;
};

std::string shell_quote(const std::string& text);

}  // namespace tervalo::program_e2e
