#include "tervalo/core/encoder.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <numeric>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "data_parallel_pool.hpp"
#include "tervalo/core/jpeg_tile.hpp"

namespace tervalo::core {
namespace {

constexpr std::uint64_t BYTES_PER_PIXEL = 4;

std::uint32_t squares_along(std::uint32_t pixels) { return (pixels + TILE_SIZE - 1) / TILE_SIZE; }

bool comparable(const platform::RgbaFrame& a, const platform::RgbaFrame& b) {
  return a.width == b.width && a.height == b.height && a.layout == b.layout;
}

// Encodes every rectangle on the pool, tiles in the rectangles' order. The first failure stops
// the rectangles not yet started and is the result.
std::expected<std::vector<proto::Tile>, std::string> encode_rects(
    const platform::RgbaFrame& frame, const std::vector<DirtyRect>& rects, int quality) {
  std::vector<proto::Tile> tiles(rects.size());
  std::atomic<bool> failed{false};
  std::mutex error_lock;
  std::string first_error;
  data_parallel_pool().execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, rects.size(), 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
          for (std::size_t i = range.begin(); i != range.end(); ++i) {
            if (failed.load(std::memory_order_relaxed)) return;
            const DirtyRect& r = rects[i];
            auto tile = encode_rect(frame, r.x, r.y, r.w, r.h, quality);
            if (!tile) {
              const std::lock_guard lock(error_lock);
              if (!failed.exchange(true)) first_error = std::move(tile.error());
              return;
            }
            tiles[i] = std::move(*tile);
          }
        },
        tbb::simple_partitioner());
  });
  if (failed.load()) return std::unexpected(std::move(first_error));
  return tiles;
}

}  // namespace

void EncoderState::replace_previous(platform::RgbaFrame frame) {
  if (previous_) spare_ = std::move(previous_->data);
  previous_ = std::move(frame);
}

void EncoderState::drop_previous() {
  if (!previous_) return;
  spare_ = std::move(previous_->data);
  previous_.reset();
}

std::vector<std::uint8_t> EncoderState::take_spare_buffer() { return std::exchange(spare_, {}); }

std::expected<EncodedFrame, std::string> encode_frame(EncoderState& state,
                                                      platform::RgbaFrame frame,
                                                      bool force_keyframe) {
  if (frame.data.size() != std::uint64_t{frame.width} * frame.height * BYTES_PER_PIXEL) {
    return std::unexpected(std::string("tamaño de imagen incoherente"));
  }
  if (frame.width > MAX_FRAME_DIMENSION || frame.height > MAX_FRAME_DIMENSION) {
    return std::unexpected(std::string("imagen demasiado grande para JPEG"));
  }
  const int quality = std::clamp<int>(state.jpeg_quality, JPEG_QUALITY_MIN, JPEG_QUALITY_MAX);
  EncodedFrame result;

  if (!force_keyframe && state.previous_ && comparable(*state.previous_, frame)) {
    const platform::RgbaFrame& previous = *state.previous_;
    const std::uint32_t cols = squares_along(frame.width);
    const std::uint32_t bands = squares_along(frame.height);
    state.band_rects_.resize(bands);
    state.band_counts_.assign(bands, 0);
    data_parallel_pool().execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::uint32_t>(0, bands, 1),
          [&](const tbb::blocked_range<std::uint32_t>& range) {
            for (std::uint32_t b = range.begin(); b != range.end(); ++b) {
              state.band_rects_[b].clear();
              state.band_counts_[b] = diff_band_into(frame, previous, b, state.band_rects_[b]);
            }
          },
          tbb::simple_partitioner());
    });
    const std::uint32_t changed =
        std::accumulate(state.band_counts_.begin(), state.band_counts_.end(), std::uint32_t{0});
    if (changed == 0) {
      state.replace_previous(std::move(frame));
      return result;
    }
    const float share = static_cast<float>(changed) / static_cast<float>(cols * bands);
    if (!(share > KEYFRAME_RATIO)) {
      state.rects_.clear();
      for (const auto& band : state.band_rects_) {
        state.rects_.insert(state.rects_.end(), band.begin(), band.end());
      }
      auto tiles = encode_rects(frame, state.rects_, quality);
      if (!tiles) return std::unexpected(std::move(tiles.error()));
      result.tiles = std::move(*tiles);
      state.replace_previous(std::move(frame));
      return result;
    }
  }

  auto tile = encode_rect(frame, 0, 0, frame.width, frame.height, quality);
  if (!tile) return std::unexpected(std::move(tile.error()));
  result.tiles.push_back(std::move(*tile));
  result.keyframe = true;
  state.replace_previous(std::move(frame));
  return result;
}

}  // namespace tervalo::core
