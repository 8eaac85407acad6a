#include <optional>
#include <utility>

#include "command_args.hpp"
#include "run_connect.hpp"

#include "tervalo/app/command.hpp"
#include "tervalo/proto/identity.hpp"

namespace tervalo::app {
namespace {

// Takes the password by value, because a coroutine can go on after the command call that supplied
// it has gone. Success gives the page the number from run_connect.
asio::awaitable<CommandResult> connect_task(App& app, std::uint64_t target, std::string password) {
  auto n = co_await run_connect(app, target, std::move(password));
  if (!n) co_return std::unexpected(std::move(n.error()));
  co_return nlohmann::json(*n);
}

std::expected<asio::awaitable<CommandResult>, std::string> connect(App& app, const CommandCall& call) {
  auto args = decode_args<std::string, std::string>(call, "target", "password");
  if (!args) return std::unexpected(std::move(args.error()));
  auto& [target_text, password] = *args;
  // The ID arrives as text and is parsed here; a failed parse gives the user a readable message
  // instead of a task.
  const auto target = proto::parse_id(target_text);
  if (!target) return std::unexpected(std::string("El ID debe tener 9 cifras"));
  return connect_task(app, *target, std::move(password));
}

CommandResult cancel_connect(App& app, const CommandCall&) {
  std::optional<ConnectCancel> waiting;
  {
    auto slot = app.state.connect_cancel.lock();
    // Emptying the slot under the lock lets just one caller take the sender, so a second cancel
    // finds nothing. The send happens after the lock is released.
    waiting = std::exchange(*slot, std::nullopt);
  }
  if (waiting) waiting->sender.send(std::monostate{});
  // Answers null whether or not an attempt was waiting, so cancelling too late is no error.
  return nullptr;
}

constexpr Command kCommands[] = {
    {"connect", TaskBody{&connect}},
    {"cancel_connect", SyncBody{&cancel_connect}},
};

}  // namespace

std::span<const Command> connect_commands() { return kCommands; }

}  // namespace tervalo::app
