#include "compare_and_encode.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include <tbb/task_group.h>

#include "data_parallel_pool.hpp"
#include "tervalo/core/encoder.hpp"
#include "tervalo/core/jpeg_tile.hpp"

namespace tervalo::core {
namespace {

bool is_key_share(std::uint32_t changed_squares, std::uint32_t squares) {
  return static_cast<float>(changed_squares) / static_cast<float>(squares) > KEYFRAME_RATIO;
}

class Pass {
 public:
  Pass(const platform::RgbaFrame& frame, const platform::RgbaFrame& previous, int quality,
       BandResults out)
      : frame_(frame),
        previous_(previous),
        quality_(quality),
        out_(out),
        cols_(squares_along(frame.width)),
        bands_(squares_along(frame.height)),
        squares_(cols_ * bands_),
        unread_(squares_),
        diffed_(bands_) {}

  std::expected<Comparison, std::string> run() {
    out_.rects.resize(bands_);
    out_.tiles.resize(bands_);
    data_parallel_pool().execute([this] {
      for (std::uint32_t b = 0; b < bands_; ++b) group_.run([this, b] { diff(b); });
      group_.wait();
    });
    if (failed_.load()) return std::unexpected(std::move(error_));
    if (changed_ == 0) return Comparison::Unchanged;
    return is_key_share(changed_, squares_) ? Comparison::KeyFrame : Comparison::Partial;
  }

 private:
  void diff(std::uint32_t band) {
    if (failed_.load(std::memory_order_relaxed)) return;
    std::vector<DirtyRect>& rects = out_.rects[band];
    rects.clear();
    const std::uint32_t changed = diff_band_into(frame_, previous_, band, rects);
    out_.tiles[band].clear();
    out_.tiles[band].resize(rects.size());

    std::size_t release_from = 0;
    std::size_t release_to = 0;
    {
      const std::lock_guard lock(lock_);
      changed_ += changed;
      unread_ -= cols_;
      diffed_[diffed_count_++] = band;
      // Even if every unread square changed the update would stay partial: encode what is known.
      if (!is_key_share(changed_ + unread_, squares_)) {
        release_from = released_;
        release_to = released_ = diffed_count_;
      }
    }
    if (release_from < release_to) encode_bands(release_from, release_to);
  }

  // Entries `from` to `to` of diffed_, and below them each band's rectangles, are split in halves
  // and the far half is spawned: a thief takes half of what is left in one steal, as a parallel
  // loop's range would give it, instead of one rectangle per steal from a single queue.
  void encode_bands(std::size_t from, std::size_t to) {
    while (to - from > 1) {
      const std::size_t mid = from + (to - from) / 2;
      group_.run([this, mid, to] { encode_bands(mid, to); });
      to = mid;
    }
    const std::uint32_t band = diffed_[from];
    encode_rects(band, 0, out_.rects[band].size());
  }

  void encode_rects(std::uint32_t band, std::size_t first, std::size_t last) {
    while (last - first > 1) {
      const std::size_t mid = first + (last - first) / 2;
      group_.run([this, band, mid, last] { encode_rects(band, mid, last); });
      last = mid;
    }
    if (first < last) encode(band, first);
  }

  void encode(std::uint32_t band, std::size_t index) {
    if (failed_.load(std::memory_order_relaxed)) return;
    const DirtyRect& r = out_.rects[band][index];
    auto tile = encode_rect(frame_, r.x, r.y, r.w, r.h, quality_);
    if (!tile) {
      const std::lock_guard lock(lock_);
      if (!failed_.exchange(true)) error_ = std::move(tile.error());
      return;
    }
    out_.tiles[band][index] = std::move(*tile);
  }

  const platform::RgbaFrame& frame_;
  const platform::RgbaFrame& previous_;
  const int quality_;
  BandResults out_;
  const std::uint32_t cols_;
  const std::uint32_t bands_;
  const std::uint32_t squares_;
  tbb::task_group group_;

  std::mutex lock_;  // guards the counts, the list of compared bands and the error
  std::uint32_t changed_ = 0;
  std::uint32_t unread_;
  std::vector<std::uint32_t> diffed_;  // bands in the order their comparison ended
  std::size_t diffed_count_ = 0;
  std::size_t released_ = 0;  // leading entries of diffed_ whose rectangles are being encoded
  std::atomic<bool> failed_{false};
  std::string error_;
};

}  // namespace

std::expected<Comparison, std::string> compare_and_encode(const platform::RgbaFrame& frame,
                                                          const platform::RgbaFrame& previous,
                                                          int quality, BandResults out) {
  return Pass(frame, previous, quality, out).run();
}

}  // namespace tervalo::core
