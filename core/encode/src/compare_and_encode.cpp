#include "compare_and_encode.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include <tbb/task_group.h>

#include "changed_squares.hpp"
#include "data_parallel_pool.hpp"
#include "tervalo/core/encoder.hpp"
#include "tervalo/core/jpeg_tile.hpp"

namespace tervalo::core {
namespace {

bool is_key_share(std::uint32_t changed_squares, std::uint32_t squares) {
  return static_cast<float>(changed_squares) / static_cast<float>(squares) > KEYFRAME_RATIO;
}

// Squares of a band compared by one piece of work: a band alone is too coarse to spread evenly
// over the pool (17 bands of a 1080-line screen on 8 threads take three rounds, the last with one).
constexpr std::uint32_t PIECE_COLUMNS = 8;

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
        pieces_per_band_((cols_ + PIECE_COLUMNS - 1) / PIECE_COLUMNS),
        marks_(squares_, 0),
        pieces_left_(bands_, pieces_per_band_),
        unread_(squares_),
        diffed_(bands_) {}

  std::expected<Comparison, std::string> run() {
    out_.rects.resize(bands_);
    out_.tiles.resize(bands_);
    data_parallel_pool().execute([this] {
      const std::size_t pieces = std::size_t{bands_} * pieces_per_band_;
      fan_out(0, pieces, [this](std::size_t piece) { diff(piece); });
      group_.wait();
    });
    if (failed_.load()) return std::unexpected(std::move(error_));
    if (changed_ == 0) return Comparison::Unchanged;
    return is_key_share(changed_, squares_) ? Comparison::KeyFrame : Comparison::Partial;
  }

 private:
  // Calls leaf(i) for every i from `from` to `to`, spawning the far half of what is left each
  // time: a thief takes half the remaining work in one steal, as a parallel loop's range would
  // give it, instead of one item per steal from a single queue.
  template <typename Leaf>
  void fan_out(std::size_t from, std::size_t to, const Leaf& leaf) {
    while (to - from > 1) {
      const std::size_t mid = from + (to - from) / 2;
      group_.run([this, mid, to, leaf] { fan_out(mid, to, leaf); });
      to = mid;
    }
    if (from < to) leaf(from);
  }

  void diff(std::size_t piece) {
    if (failed_.load(std::memory_order_relaxed)) return;
    const auto band = static_cast<std::uint32_t>(piece / pieces_per_band_);
    const auto first = static_cast<std::uint32_t>(piece % pieces_per_band_) * PIECE_COLUMNS;
    const std::uint32_t last = std::min(cols_, first + PIECE_COLUMNS);
    const std::span<std::uint8_t> marks(marks_.data() + std::size_t{band} * cols_, cols_);
    const std::uint32_t changed =
        mark_changed_squares(frame_, previous_, band, first, last, marks);

    Released released;
    bool band_done = false;
    {
      const std::lock_guard lock(lock_);
      changed_ += changed;
      unread_ -= last - first;
      band_done = --pieces_left_[band] == 0;
      if (!band_done) released = release();
    }
    if (band_done) {
      // The other pieces of the band handed their marks over under the lock.
      std::vector<DirtyRect>& rects = out_.rects[band];
      rects.clear();
      append_runs(marks, frame_.width, frame_.height, band, rects);
      out_.tiles[band].clear();
      out_.tiles[band].resize(rects.size());
      const std::lock_guard lock(lock_);
      diffed_[diffed_count_++] = band;
      released = release();
    }
    fan_out(released.from, released.to, [this](std::size_t i) {
      const std::uint32_t b = diffed_[i];
      fan_out(0, out_.rects[b].size(), [this, b](std::size_t r) { encode(b, r); });
    });
  }

  struct Released {
    std::size_t from = 0;
    std::size_t to = 0;
  };

  // Under lock_: the compared bands whose rectangles may now be encoded, because even if every
  // unread square changed the update would stay partial.
  Released release() {
    if (is_key_share(changed_ + unread_, squares_)) return {};
    const Released bands{released_, diffed_count_};
    released_ = diffed_count_;
    return bands;
  }

  void encode(std::uint32_t band, std::size_t index) {
    if (failed_.load(std::memory_order_relaxed)) return;
    const DirtyRect& r = out_.rects[band][index];
    auto tile = encode_rect(frame_, r.x, r.y, r.w, r.h, quality_);
    if (!tile) {
      const std::lock_guard lock(lock_);
      // Several encodings may fail at once; the exchange lets one of them store its message.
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
  const std::uint32_t pieces_per_band_;
  std::vector<std::uint8_t> marks_;  // changed squares, band by band; each piece writes its own
  tbb::task_group group_;

  std::mutex lock_;  // guards the counts, the list of compared bands and the error
  std::vector<std::uint32_t> pieces_left_;  // per band, pieces not yet compared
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
