#pragma once

// What the application asks of its windows. The desktop shell provides it; tests record it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tervalo::app {

// A page channel of one window: messages reach its page in send order. Sends never block and
// return false once the page has gone.
class PageChannel {
 public:
  virtual ~PageChannel() = default;
  virtual bool send(std::vector<std::uint8_t> bytes) = 0;
  virtual bool send_json(const nlohmann::json& message) = 0;
};

struct NewWindow {
  std::string label;
  std::string page;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

class Ui {
 public:
  virtual ~Ui() = default;

  // Any thread.
  virtual void emit(const std::string& label, const std::string& event, const nlohmann::json& payload) = 0;
  // Any thread: runs `operation` on the UI thread, after those posted before it.
  virtual void post(std::function<void()> operation) = 0;
  // Any thread: whether the caller runs on the UI thread.
  virtual bool is_ui_thread() const = 0;
  // Any thread: the channel that the window's page opened under this id.
  virtual std::shared_ptr<PageChannel> channel(const std::string& label, std::uint64_t id) = 0;
  // Any thread: whether a file dialog of that window returned this path in this run.
  virtual bool was_chosen_in_dialog(const std::string& label, const std::string& path) = 0;

  // UI thread only.
  virtual std::expected<void, std::string> open_window(const NewWindow& window) = 0;
  virtual void close_window(const std::string& label) = 0;
  virtual void hide_window(const std::string& label) = 0;
  // Shows, de-iconifies and, when asked, focuses the main window; failures are ignored.
  virtual void show_main_window(bool focus) = 0;
  virtual std::expected<void, std::string> set_autostart(bool enabled) = 0;
  // Ends the process with this status, at once; the shell's never returns, a test's records the
  // status and returns, so callers return right after it.
  virtual void exit(int status) = 0;
};

// Code for the UI thread only starts with this. In debug builds a call from any other thread
// ends the process, naming the function; release builds check nothing.
inline void expect_ui_thread([[maybe_unused]] const Ui& ui, [[maybe_unused]] const char* what) {
#ifndef NDEBUG
  if (!ui.is_ui_thread()) {
    std::fprintf(stderr, "%s runs on the UI thread only\n", what);
    std::abort();
  }
#endif
}

}  // namespace tervalo::app
