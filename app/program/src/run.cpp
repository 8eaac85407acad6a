/*
 * Assembles the process around one Program object that lives in run and that the callbacks given
 * to the shell and to the instance claim capture by reference. Those callbacks can exist before
 * the setup step has filled program.app, so they test it before use. Window events and page
 * commands come in through the shell's options and go on to the application layer, whose answers
 * are turned back into shell decisions or responder replies. A normal end goes through
 * end_process, so Program's destructor does not run then.
 */
#include "tervalo/program/run.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <variant>

#include "tervalo/app/app_folders.hpp"
#include "tervalo/app/app_log.hpp"
#include "tervalo/app/build_info.hpp"
#include "tervalo/app/crash_hook.hpp"
#include "tervalo/app/deep_link.hpp"
#include "tervalo/app/invoke_handler.hpp"
#include "tervalo/app/logging.hpp"
#include "tervalo/app/window_events.hpp"
#include "tervalo/program/program.hpp"
#include "tervalo/shell/desktop_entry.hpp"
#include "tervalo/shell/reveal.hpp"
#include "tervalo/shell/single_instance.hpp"

namespace tervalo::program {
namespace {

// Drops the error text, because logging is not running yet; the crash hook and the logging setup
// both take the empty value instead.
std::optional<std::filesystem::path> log_folder() {
  auto folder = app::make_log_folder();
  if (!folder) return std::nullopt;
  return *folder;
}

// The error_code overload does not throw: if the current directory was deleted, the result is an
// empty string.
std::string working_directory() {
  std::error_code error;
  return std::filesystem::current_path(error).string();
}

// The argument must stay the same text that started_hidden searches for, or a start at logon would
// show the main window. An unknown program path becomes an empty one.
shell::Autostart autostart_entry() {
  auto self = shell::current_program_path();
  return {std::string(app::APP_IDENTIFIER), std::string(app::PRODUCT_NAME), self ? *self : std::filesystem::path(),
          {"--minimizado"}};
}

// Reads program.arguments at once to settle the main window's visibility, so they must be filled
// in before this call.
shell::ShellOptions shell_options(Program& program) {
  shell::ShellOptions options;
  options.windows.push_back(main_window(!started_hidden(program.arguments)));
  options.on_window_event = [&program](const std::string& label, shell::WindowEvent event) {
    // Until setup has made the app there is nobody to ask, so the window may close.
    if (!program.app) return shell::CloseDecision::allow;
    const auto kind = event == shell::WindowEvent::close_requested ? app::WindowEventKind::close_requested
                                                                    : app::WindowEventKind::destroyed;
    return app::on_window_event(*program.app, label, kind) ? shell::CloseDecision::prevent
                                                            : shell::CloseDecision::allow;
  };
  options.on_command = [&program](const std::string& label, const std::string& command, nlohmann::json args,
                                  shell::Responder responder) {
    // Holds its own copy of the responder, so a command that finishes after this callback has
    // returned can still answer the page.
    auto reply = [responder](app::CommandResult result) {
      if (result) {
        responder.resolve(*result);
      } else {
        responder.reject(result.error());
      }
    };
    // A false result means that no command took the call, so the refusal is sent here.
    if (!program.app || !app::invoke_handler(*program.app, command, args, label, reply)) {
      responder.reject("orden desconocida: " + command);
    }
  };
  options.on_reveal = [](const std::string& path) -> std::expected<void, std::string> {
    auto revealed = shell::reveal_in_file_manager(path);
    if (!revealed) return std::unexpected(revealed.error());
    return {};
  };
  return options;
}

}  // namespace

void run(int argc, char** argv) {
  Program program;
  program.arguments.assign(argv, argv + argc);

  const auto logs = log_folder();
  app::install_crash_hook(logs);
  app::init_logging(logs);

  auto claim = shell::SingleInstance::claim(app::APP_IDENTIFIER, {program.arguments, working_directory()},
                                            [&program](shell::LaterStart later) {
                                              if (program.app) app::on_second_instance(*program.app, later.arguments);
                                            });
  // Declared outside the branches so that the claim's owner lasts through the main loop.
  std::unique_ptr<shell::SingleInstance> instance;
  // A failed claim is only logged: the program then runs without the single-instance arrangement.
  if (!claim) {
    app::app_log()->warn("instancia única: {}", claim.error());
  } else if (std::holds_alternative<shell::SingleInstance::HandedOver>(*claim)) {
    // The running instance has received these arguments, so this process ends before it makes any
    // window.
    end_process(0);
  } else {
    instance = std::move(std::get<std::unique_ptr<shell::SingleInstance>>(*claim));
  }

  auto shell = shell::Shell::create(shell_options(program));
  if (!shell) app::fatal_error("no se pudo iniciar TERVALO Remote: " + shell.error());
  program.shell = std::move(*shell);
  // Must come before setup_hook, since setup_app dereferences program.ui when it builds the app.
  program.ui = std::make_unique<ShellUi>(*program.shell, autostart_entry());

  if (auto set_up = setup_hook(program); !set_up) {
    app::fatal_error("no se pudo iniciar TERVALO Remote: " + set_up.error());
  }
  program.shell->run();
  end_process(0);
}

}  // namespace tervalo::program
