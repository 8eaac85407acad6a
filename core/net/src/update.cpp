/*
 * Takes a self-update from received pieces to a stored installer. handle_update_message collects
 * chunks in the download, and at UpdateEnd moves the finished buffer to the blocking pool, where
 * it is checked, stored and announced. A refusal or storage error is logged and ends that update
 * without ending the link.
 */
#include "tervalo/core/update.hpp"

#include <fmt/format.h>

#include "tervalo/core/host_shared.hpp"
#include "tervalo/core/host_log.hpp"
#include "tervalo/rt/blocking.hpp"

namespace tervalo::core {

std::expected<std::filesystem::path, std::string> verify_and_store_update(const UpdateTarget& target,
                                                                          proto::Bytes installer,
                                                                          const proto::Bytes& sha256,
                                                                          const proto::Bytes& signature) {
  const auto log = host_log();
  // The checks must pass before anything is written, so a refused installer never reaches the
  // folder.
  if (auto checked = check_update(installer, sha256, signature, target.public_key); !checked) {
    std::string text(update_refusal_text(checked.error()));
    log->warn(text);
    return std::unexpected(std::move(text));
  }
  auto stored = store_update(target.folder, update_file_name(target.is_app), installer);
  if (!stored) {
    std::string text = fmt::format("no se pudo guardar la autoactualización: {}", stored.error());
    log->warn(text);
    return std::unexpected(std::move(text));
  }
  log->info("autoactualización descargada, íntegra y con firma válida archivo={}", stored->string());
  return stored;
}

// Emits UpdateReady only after the file is stored. The digest and signature go along with the
// path, so the receiver can check the file again.
void verify_update(HostShared& shared, proto::Bytes installer, const proto::Bytes& sha256,
                   const proto::Bytes& signature, const std::filesystem::path& folder) {
  const HostConfig config = shared.config_snapshot();
  UpdateTarget target{config.update_public_key, config.is_app, folder};
  auto stored = verify_and_store_update(target, std::move(installer), sha256, signature);
  if (!stored) return;
  shared.emit(host_event::UpdateReady{std::move(*stored), config.is_app ? UpdateKind::App : UpdateKind::Service,
                                      sha256, signature});
}

// Returns true when the message belonged to the update, even if it had no effect, and false for
// other kinds.
asio::awaitable<bool> handle_update_message(HostShared& shared, UpdateDownload& download, const proto::ServerMsg& msg) {
  if (const auto* chunk = std::get_if<proto::server::UpdateChunk>(&msg)) {
    download.append(chunk->data);
    co_return true;
  }
  if (const auto* end = std::get_if<proto::server::UpdateEnd>(&msg)) {
    // take() closes the download, so a second UpdateEnd finds nothing; one that arrives without an
    // open download is ignored.
    if (auto installer = download.take()) {
      // Hashing and writing out an installer of up to the cap's size is blocking work.
      co_await rt::run_blocking(shared.blocking(), [&] {
        verify_update(shared, std::move(*installer), end->sha256, end->signature, download.folder());
      });
    }
    co_return true;
  }
  if (std::holds_alternative<proto::server::UpdateUnavailable>(msg)) {
    // Without this the buffer would stay open and accept later chunks.
    download.drop();
    host_log()->warn("el servidor no tiene instalador para la autoactualización");
    co_return true;
  }
  co_return false;
}

}  // namespace tervalo::core
