#pragma once

// The installer being received over the host's server link, piece by piece, until UpdateEnd.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "tervalo/core/update_check.hpp"
#include "tervalo/proto/bytes.hpp"

namespace tervalo::core {

// Far above any real installer; keeps a hostile server from filling the memory.
inline constexpr std::size_t MAX_INSTALLER_SIZE = std::size_t{512} * 1024 * 1024;

// One per server connection, closed at registration.
class UpdateDownload {
 public:
  // `folder` is where a verified installer is stored.
  explicit UpdateDownload(std::filesystem::path folder = default_update_folder(),
                          std::size_t max_size = MAX_INSTALLER_SIZE)
      : folder_(std::move(folder)), max_size_(max_size) {}

  const std::filesystem::path& folder() const { return folder_; }

  // RequestUpdate was sent: an empty buffer replaces any earlier one.
  void open();
  bool is_open() const { return buffer_.has_value(); }
  void drop() { buffer_.reset(); }

  // Appends while open (silently ignored otherwise). A piece that takes the installer past the cap
  // drops the download and logs why.
  void append(std::span<const std::uint8_t> piece);

  // UpdateEnd: the installer, leaving the download closed; none when it was not open.
  std::optional<proto::Bytes> take();

 private:
  std::filesystem::path folder_;
  std::size_t max_size_;
  std::optional<proto::Bytes> buffer_;
};

}  // namespace tervalo::core
