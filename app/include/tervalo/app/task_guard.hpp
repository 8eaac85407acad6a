#pragma once

// The boundary of every task the application starts: nothing escapes it unlogged.

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "tervalo/app/command.hpp"

namespace tervalo::app {

// What the exception being handled says; for use inside a catch block.
std::string current_exception_text();

// Runs a command's task; what escapes it is logged at ERROR and becomes its error text.
asio::awaitable<CommandResult> guarded_command(std::string_view command, asio::awaitable<CommandResult> body);

}  // namespace tervalo::app
