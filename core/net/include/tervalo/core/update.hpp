#pragma once

// The self-update as the host's server link sees it: UpdateChunk, UpdateEnd and UpdateUnavailable
// go to handle_update_message; a whole installer goes through verify_update. Refusals are only
// logged (target tervalo_remote_core::host); success queues HostEvent UpdateReady.

#include <expected>
#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "tervalo/core/update_check.hpp"
#include "tervalo/core/update_download.hpp"
#include "tervalo/proto/bytes.hpp"
#include "tervalo/proto/server_link.hpp"

namespace tervalo::core {

class HostShared;

// What the verification reads of the host's configuration, and where installers are kept.
struct UpdateTarget {
  proto::Bytes public_key;
  bool is_app = true;
  std::filesystem::path folder = default_update_folder();
};

// Checks in order, stores and logs each outcome. Returns the stored path, or the text of the WARN
// line that refused the installer.
std::expected<std::filesystem::path, std::string> verify_and_store_update(const UpdateTarget& target,
                                                                          proto::Bytes installer,
                                                                          const proto::Bytes& sha256,
                                                                          const proto::Bytes& signature);

// verify_and_store_update with the configuration's key and is_app; on success queues
// HostEvent UpdateReady (dropped when the application's queue is closed).
void verify_update(HostShared& shared, proto::Bytes installer, const proto::Bytes& sha256,
                   const proto::Bytes& signature, const std::filesystem::path& folder = default_update_folder());

// For the server link, on each message: UpdateChunk, UpdateEnd and UpdateUnavailable are handled
// here (true); any other message is left to the caller (false). A whole installer is verified and
// stored on the blocking pool.
asio::awaitable<bool> handle_update_message(HostShared& shared, UpdateDownload& download, const proto::ServerMsg& msg);

}  // namespace tervalo::core
