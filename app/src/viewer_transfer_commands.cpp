#include <utility>

#include "viewer_command_bodies.hpp"

namespace tervalo::app {

namespace msg = proto::session;

asio::awaitable<CommandResult> viewer_download(App&, FoundViewer viewer, std::string path) {
  const std::uint32_t id = viewer.session->take_transfer_id();
  // Recorded before the request leaves, so that the host's offer finds it.
  viewer.session->registry()->add_requested(id, path);
  viewer.session->session().queue(msg::FileRequest{id, std::move(path)});
  co_return id;
}

asio::awaitable<CommandResult> viewer_cancel_file(App& app, FoundViewer viewer, std::uint32_t id) {
  // May remove a part file: on the blocking pool (named first: g++ 12 destroys a lambda temporary of a co_await twice).
  auto cancel = [registry = viewer.session->registry(), id] { registry->cancel_transfer(id); };
  co_await rt::run_blocking(app.runtime.blocking(), std::move(cancel));
  // Also for an id this side does not know: the host may still be sending it.
  viewer.session->session().queue(msg::FileCancel{id});
  co_return nullptr;
}

}  // namespace tervalo::app
