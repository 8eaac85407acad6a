#include <utility>

#include "tervalo/app/command_args.hpp"
#include "tervalo/app/find_viewer.hpp"
#include "viewer_command_bodies.hpp"

namespace tervalo::app {

namespace msg = proto::session;

namespace {

asio::awaitable<CommandResult> download(App& app, std::uint32_t n, std::string path) {
  auto session = find_viewer(app.state, n);
  if (!session) co_return std::unexpected(std::move(session.error()));
  const std::uint32_t id = (*session)->take_transfer_id();
  // Recorded before the request leaves, so that the host's offer finds it.
  (*session)->registry()->add_requested(id, path);
  (*session)->session().queue(msg::FileRequest{id, std::move(path)});
  co_return id;
}

asio::awaitable<CommandResult> cancel_file(App& app, std::uint32_t n, std::uint32_t id) {
  auto session = find_viewer(app.state, n);
  if (!session) co_return std::unexpected(std::move(session.error()));
  // May remove a part file: on the blocking pool (named first: g++ 12 destroys a lambda temporary of a co_await twice).
  auto cancel = [registry = (*session)->registry(), id] { registry->cancel_transfer(id); };
  co_await rt::run_blocking(app.runtime.blocking(), std::move(cancel));
  // Also for an id this side does not know: the host may still be sending it.
  (*session)->session().queue(msg::FileCancel{id});
  co_return nullptr;
}

}  // namespace

std::expected<asio::awaitable<CommandResult>, std::string> viewer_download(App& app, const CommandCall& call) {
  auto args = decode_args<std::uint32_t, std::string>(call, "n", "path");
  if (!args) return std::unexpected(std::move(args.error()));
  auto& [n, path] = *args;
  if (auto own = own_viewer_window(call, n); !own) return std::unexpected(std::move(own.error()));
  return download(app, n, std::move(path));
}

std::expected<asio::awaitable<CommandResult>, std::string> viewer_cancel_file(App& app, const CommandCall& call) {
  auto args = decode_args<std::uint32_t, std::uint32_t>(call, "n", "id");
  if (!args) return std::unexpected(std::move(args.error()));
  auto [n, id] = *args;
  if (auto own = own_viewer_window(call, n); !own) return std::unexpected(std::move(own.error()));
  return cancel_file(app, n, id);
}

}  // namespace tervalo::app
