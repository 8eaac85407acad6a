#include "tervalo/program/shell_ui.hpp"

#include <cstdlib>

#include <spdlog/details/registry.h>

#include "tervalo/app/ui_names.hpp"

namespace tervalo::program {
namespace {

// Owns the shell's channel and forwards both kinds of message; the boolean is the shell's own
// answer, passed on unchanged.
class ShellChannel final : public app::PageChannel {
 public:
  explicit ShellChannel(shell::Channel channel) : channel_(std::move(channel)) {}
  bool send(std::vector<std::uint8_t> bytes) override { return channel_.send(std::move(bytes)); }
  bool send_json(const nlohmann::json& message) override { return channel_.send_json(message); }

 private:
  shell::Channel channel_;
};

}  // namespace

void ShellUi::emit(const std::string& label, const std::string& event, const nlohmann::json& payload) {
  shell_.emit(label, event, payload);
}

void ShellUi::post(std::function<void()> operation) { shell_.post(std::move(operation)); }

bool ShellUi::is_ui_thread() const { return shell_.is_main_thread(); }

// Gives null when the shell has no channel for this label and id, so callers must test the result.
std::shared_ptr<app::PageChannel> ShellUi::channel(const std::string& label, std::uint64_t id) {
  auto channel = shell_.channel(label, id);
  if (!channel) return nullptr;
  return std::make_shared<ShellChannel>(std::move(*channel));
}

bool ShellUi::was_chosen_in_dialog(const std::string& label, const std::string& path) {
  return shell_.was_chosen_in_dialog(label, path);
}

// Every window opened this way is centred and visible at once, unlike the main window, which can
// start hidden.
std::expected<void, std::string> ShellUi::open_window(const app::NewWindow& window) {
  return shell_.open_window({.label = window.label,
                             .page = window.page,
                             .title = window.title,
                             .size = {window.width, window.height},
                             .minimum_size = shell::Size{window.min_width, window.min_height},
                             .centred = true,
                             .visible = true});
}

void ShellUi::close_window(const std::string& label) { shell_.close(label); }

void ShellUi::hide_window(const std::string& label) { shell_.hide(label); }

void ShellUi::show_main_window(bool focus) {
  if (focus) {
    shell_.present(app::MAIN_WINDOW);
  } else {
    shell_.show(app::MAIN_WINDOW);
  }
}

std::expected<void, std::string> ShellUi::set_autostart(bool enabled) {
  app::expect_ui_thread(*this, "set_autostart");
  return enabled ? shell::enable_autostart(autostart_) : shell::disable_autostart(autostart_);
}

// _Exit runs no destructors or atexit handlers and does not flush stdio buffers, so the loggers
// must be flushed first or their last lines could be lost.
void end_process(int status) {
  spdlog::details::registry::instance().flush_all();
  std::_Exit(status);
}

void ShellUi::exit(int status) {
  app::expect_ui_thread(*this, "exit");
  end_process(status);
}

}  // namespace tervalo::program
