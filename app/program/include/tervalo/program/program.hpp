#pragma once

// What the running program holds, from the setup step to its exit.

#include <memory>
#include <string>
#include <vector>

#include "tervalo/app/app.hpp"
#include "tervalo/program/shell_ui.hpp"
#include "tervalo/shell/shell.hpp"
#include "tervalo/shell/tray.hpp"

namespace tervalo::program {

struct Program {
  std::vector<std::string> arguments;  // the program path first
  rt::Runtime runtime{4, 4};
  std::unique_ptr<shell::Shell> shell;
  std::unique_ptr<ShellUi> ui;
  std::unique_ptr<app::AppState> state;
  std::unique_ptr<app::App> app;  // from the setup step on
  std::unique_ptr<shell::Tray> tray;
};

// Whether the program was started at logon, hidden in the tray.
bool started_hidden(const std::vector<std::string>& arguments);

// The main window's configuration.
shell::WindowConfig main_window(bool visible);

// Settings, identity, the engine's host side, the application state, its two tasks and the tray.
std::expected<void, std::string> setup_app(Program& program);

// setup_app, then the deep-link handler registration and a deep link given at start.
std::expected<void, std::string> setup_hook(Program& program);

}  // namespace tervalo::program
