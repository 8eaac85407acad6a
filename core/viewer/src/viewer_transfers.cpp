#include "tervalo/core/viewer_transfers.hpp"

namespace tervalo::core {

namespace msg = proto::session;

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

namespace {

bool is_transfer_message(const proto::SessionMsg& m) {
  return std::holds_alternative<msg::FileOffer>(m) || std::holds_alternative<msg::FileAccept>(m) ||
         std::holds_alternative<msg::FileReject>(m) || std::holds_alternative<msg::FileChunk>(m) ||
         std::holds_alternative<msg::FileDone>(m) || std::holds_alternative<msg::FileCancel>(m);
}

void apply(TransferRegistry& registry, const proto::SessionMsg& m, rt::Sender<SessionCommand>& commands) {
  if (const auto* offer = std::get_if<msg::FileOffer>(&m)) {
    commands.send(registry.begin_incoming(*offer));
  } else if (const auto* accept = std::get_if<msg::FileAccept>(&m)) {
    registry.accept_outgoing(accept->id);
  } else if (const auto* reject = std::get_if<msg::FileReject>(&m)) {
    registry.peer_rejected(reject->id, reject->reason);
  } else if (const auto* chunk = std::get_if<msg::FileChunk>(&m)) {
    if (auto answer = registry.write_chunk(*chunk)) commands.send(std::move(*answer));
  } else if (const auto* done = std::get_if<msg::FileDone>(&m)) {
    registry.finish_incoming(*done);
  } else if (const auto* cancel = std::get_if<msg::FileCancel>(&m)) {
    registry.cancel_transfer(cancel->id);
  }
}

}  // namespace

asio::awaitable<void> handle_transfer_message(rt::BlockingPool& pool, TransferRegistry& registry,
                                              const proto::SessionMsg& m, rt::Sender<SessionCommand>& commands) {
  if (!is_transfer_message(m)) co_return;
  co_await rt::run_blocking(pool, [&registry, &m, &commands] { apply(registry, m, commands); });
}

asio::awaitable<void> fail_all_transfers(rt::BlockingPool& pool, TransferRegistry& registry) {
  co_await rt::run_blocking(pool, [&registry] { registry.fail_all_transfers(); });
}

}  // namespace tervalo::core
