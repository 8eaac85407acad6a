#pragma once

// The application's windows on the desktop shell.

#include "tervalo/app/ui.hpp"
#include "tervalo/shell/autostart.hpp"
#include "tervalo/shell/shell.hpp"

namespace tervalo::program {

// Ends the process at once with this status, its log lines written out.
[[noreturn]] void end_process(int status);

class ShellUi final : public app::Ui {
 public:
  ShellUi(shell::Shell& shell, shell::Autostart autostart) : shell_(shell), autostart_(std::move(autostart)) {}

  void emit(const std::string& label, const std::string& event, const nlohmann::json& payload) override;
  void post(std::function<void()> operation) override;
  bool is_ui_thread() const override;
  std::shared_ptr<app::PageChannel> channel(const std::string& label, std::uint64_t id) override;
  bool was_chosen_in_dialog(const std::string& label, const std::string& path) override;
  std::expected<void, std::string> open_window(const app::NewWindow& window) override;
  void close_window(const std::string& label) override;
  void hide_window(const std::string& label) override;
  void show_main_window(bool focus) override;
  std::expected<void, std::string> set_autostart(bool enabled) override;
  void exit(int status) override;  // at once, without returning

 private:
  shell::Shell& shell_;
  shell::Autostart autostart_;
};

}  // namespace tervalo::program
