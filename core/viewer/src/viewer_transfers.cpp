/*
 * Builds the viewer's transfer registry with its file events routed into the viewer's event queue,
 * and lets a coroutine fail the registry's transfers from the blocking pool.
 */
#include "tervalo/core/viewer_transfers.hpp"

namespace tervalo::core {

FileEventCallback wrap_file_event(ViewerEventSender events) {
  return [events = std::move(events)](const FileEvent& e) mutable { events.send(viewer_event::File{e}); };
}

std::shared_ptr<TransferRegistry> make_viewer_registry(std::filesystem::path download_dir, ViewerEventSender events) {
  TransferRegistry::Options options;
  options.side = proto::Side::Viewer;
  options.download_dir = std::move(download_dir);
  options.on_event = wrap_file_event(std::move(events));
  return std::make_shared<TransferRegistry>(std::move(options));
}

asio::awaitable<void> fail_all_transfers(rt::BlockingPool& pool, TransferRegistry& registry) {
  // The lambda holds a reference, so the caller must keep the registry alive until this await
  // finishes.
  co_await rt::run_blocking(pool, [&registry] { registry.fail_all_transfers(); });
}

}  // namespace tervalo::core
