#pragma once

// The page commands: a catalogue of named bodies, each run on the UI thread ("sync") or as a task
// on the runtime ("task"). Arguments are decoded before a body runs; the first bad key is the
// command's error.

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "tervalo/app/app.hpp"

namespace tervalo::app {

using CommandResult = std::expected<nlohmann::json, std::string>;
// Completes one command; called exactly once, from any thread.
using Reply = std::function<void(CommandResult)>;

struct CommandCall {
  std::string_view command;
  const nlohmann::json& args;
  const std::string& window;  // the label of the calling window
};

using SyncBody = CommandResult (*)(App& app, const CommandCall& call);
// Decodes on the UI thread; the task it gives back runs on the runtime.
using TaskBody = std::expected<asio::awaitable<CommandResult>, std::string> (*)(App& app, const CommandCall& call);

struct Command {
  std::string_view name;
  std::variant<SyncBody, TaskBody> body;
};

// The catalogue, by area.
std::span<const Command> host_commands();
std::span<const Command> connect_commands();
std::span<const Command> viewer_commands();

}  // namespace tervalo::app
