/*
 * Collects a download piece by piece in an optional buffer that is empty while no download runs.
 */
#include "tervalo/core/update_download.hpp"

#include "tervalo/core/host_log.hpp"

namespace tervalo::core {

void UpdateDownload::open() { buffer_.emplace(); }

void UpdateDownload::append(std::span<const std::uint8_t> piece) {
  if (!buffer_) return;
  // Subtracting cannot wrap, because the buffer never outgrows max_size_; adding the two sizes
  // could.
  if (piece.size() > max_size_ - buffer_->size()) {
    buffer_.reset();
    host_log()->warn("autoactualización descartada: el instalador supera el tamaño máximo");
    return;
  }
  buffer_->insert(buffer_->end(), piece.begin(), piece.end());
}

std::optional<proto::Bytes> UpdateDownload::take() {
  auto out = std::move(buffer_);
  buffer_.reset();
  return out;
}

}  // namespace tervalo::core
