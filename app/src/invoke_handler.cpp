#include "tervalo/app/invoke_handler.hpp"

#include <array>
#include <exception>
#include <optional>

#include "tervalo/app/crash_hook.hpp"
#include "tervalo/rt/task.hpp"

namespace tervalo::app {
namespace {

std::optional<Command> find_command(std::string_view name) {
  // The first match wins, in the order host, connect, viewer.
  for (auto group : std::array{host_commands(), connect_commands(), viewer_commands()}) {
    for (const Command& command : group) {
      if (command.name == name) return command;
    }
  }
  return std::nullopt;
}

// What escapes a command's task is recorded as a crash and answered as the command's failure.
void start_task(App& app, std::string_view name, asio::awaitable<CommandResult> body, Reply reply) {
  // The name is copied because the detached task can outlive the caller's view.
  rt::spawn(app.runtime.executor(), [name = std::string(name), body = std::move(body),
                                     reply = std::move(reply)]() mutable -> asio::awaitable<void> {
    std::optional<CommandResult> result;
    try {
      result = co_await guarded(name, std::move(body));
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    } catch (...) {
      result = std::unexpected(std::string("error interno"));
    }
    reply(std::move(*result));
  }).detach();
}

}  // namespace

bool invoke_handler(App& app, std::string_view name, const nlohmann::json& args, const std::string& window,
                    Reply reply) {
  expect_ui_thread(app.ui, "invoke_handler");
  auto command = find_command(name);
  if (!command) return false;
  const CommandCall call{command->name, args, window};
  if (auto* sync = std::get_if<SyncBody>(&command->body)) {
    reply((*sync)(app, call));
    return true;
  }
  auto task = std::get<TaskBody>(command->body)(app, call);
  if (!task) {
    reply(std::unexpected(std::move(task.error())));
    return true;
  }
  start_task(app, command->name, std::move(*task), std::move(reply));
  return true;
}

}  // namespace tervalo::app
