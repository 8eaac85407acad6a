/*
 * Runs a command's task so that an exception becomes a log line and an error result.
 */
#include "tervalo/app/task_guard.hpp"

#include <exception>
#include <optional>

#include <fmt/format.h>

#include "tervalo/app/app_log.hpp"

namespace tervalo::app {

std::string current_exception_text() {
  try {
    // Rethrows the exception being handled to learn its type, so call this only from a catch
    // handler; with none in flight, `throw;` terminates the process.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "excepción desconocida";
  }
}

asio::awaitable<CommandResult> guarded_command(std::string_view command, asio::awaitable<CommandResult> body) {
  std::optional<std::string> failure;
  try {
    co_return co_await std::move(body);
  } catch (...) {
    failure = current_exception_text();
  }
  app_log()->error("la orden {} ha fallado: {}", command, *failure);
  co_return std::unexpected(fmt::format("error interno: {}", *failure));
}

}  // namespace tervalo::app
