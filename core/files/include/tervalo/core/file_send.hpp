#pragma once

// The sending side of transfers: one task per upload (or clipboard batch) that offers the file,
// waits for the answer, then streams it through `file_data` with its SHA-256 at the end.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "tervalo/core/transfer_registry.hpp"
#include "tervalo/rt/blocking.hpp"
#include "tervalo/rt/task.hpp"

namespace tervalo::core {

// What every sending task needs from its session.
struct SendContext {
  std::shared_ptr<TransferRegistry> registry;
  SessionQueues queues;
  rt::BlockingPool* pool = nullptr;  // file reads run here
};

// Sends one file; success means the whole file reached the session writer's queue. With a
// batch token the offer is a ClipPasteFile on `file_data`, otherwise a FileOffer on `commands`.
// The error is the text the user sees. The file is opened without blocking and refused unless it
// is a regular file, so a path that names a pipe or a device cannot stall the task.
asio::awaitable<std::expected<void, std::string>> send_file(SendContext ctx, std::uint32_t id,
                                                            std::filesystem::path path, std::string name,
                                                            std::optional<std::uint32_t> token);

// The name a sending side shows for `path`: its last component, or "archivo".
std::string display_name(const std::filesystem::path& path);

// upload_task as a detached-by-default task: reports Completed or Failed (and sends FileReject
// with the error text to the peer on failure).
rt::Task<void> spawn_upload(const asio::any_io_executor& ex, SendContext ctx, std::uint32_t id,
                            std::filesystem::path path);

// ClipPasteBegin, each file as in spawn_upload (a failed file does not stop the batch), then
// ClipPasteCommit.
rt::Task<void> spawn_paste_batch(const asio::any_io_executor& ex, SendContext ctx, std::uint32_t token,
                                 std::vector<std::pair<std::filesystem::path, std::uint32_t>> files);

}  // namespace tervalo::core
