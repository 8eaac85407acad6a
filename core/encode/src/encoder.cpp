/*
 * Turns a captured image into a screen update and keeps what the next call needs. encode_frame
 * checks the image, compares it with the previous one where that is possible, and otherwise
 * encodes it whole. Its successful paths end in replace_previous, which hands the old pixels to
 * the spare buffer for take_spare_buffer to give out; its error returns come before that step, so
 * the previous image survives them.
 */
#include "tervalo/core/encoder.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

#include "compare_and_encode.hpp"
#include "tervalo/core/jpeg_tile.hpp"

namespace tervalo::core {
namespace {

bool comparable(const platform::RgbaFrame& a, const platform::RgbaFrame& b) {
  return a.width == b.width && a.height == b.height && a.layout == b.layout;
}

}  // namespace

void EncoderState::replace_previous(platform::RgbaFrame frame) {
  // The old pixels must be moved out before the assignment below replaces them. Without a previous
  // image the spare is left alone, so storage set aside by drop_previous is still there after the
  // next key frame.
  if (previous_) spare_ = std::move(previous_->data);
  previous_ = std::move(frame);
}

void EncoderState::drop_previous() {
  if (!previous_) return;
  spare_ = std::move(previous_->data);
  previous_.reset();
}

platform::PixelBuffer EncoderState::take_spare_buffer() { return std::exchange(spare_, {}); }

std::expected<EncodedFrame, std::string> encode_frame(EncoderState& state,
                                                      platform::RgbaFrame frame,
                                                      bool force_keyframe) {
  // The product is taken in 64 bits: in 32 bits, 65536 x 65536 would wrap to 0 and match an empty
  // buffer.
  if (frame.data.size() != std::uint64_t{frame.width} * frame.height * 4) {
    return std::unexpected(std::string("tamaño de imagen incoherente"));
  }
  if (frame.width > MAX_FRAME_DIMENSION || frame.height > MAX_FRAME_DIMENSION) {
    return std::unexpected(std::string("imagen demasiado grande para JPEG"));
  }
  const int quality = std::clamp<int>(state.jpeg_quality, JPEG_QUALITY_MIN, JPEG_QUALITY_MAX);
  EncodedFrame result;

  if (!force_keyframe && state.previous_ && comparable(*state.previous_, frame)) {
    const auto comparison = compare_and_encode(frame, *state.previous_, quality,
                                               {state.band_rects_, state.band_tiles_});
    if (!comparison) return std::unexpected(comparison.error());
    if (*comparison == Comparison::Unchanged) {
      state.replace_previous(std::move(frame));
      return result;
    }
    if (*comparison == Comparison::Partial) {
      std::size_t count = 0;
      for (const auto& band : state.band_tiles_) count += band.size();
      result.tiles.reserve(count);
      // Bands are indexed from the top and their rectangles run left to right, so joining them in
      // index order gives the promised tile order, whichever task finished first.
      for (auto& band : state.band_tiles_) {
        std::move(band.begin(), band.end(), std::back_inserter(result.tiles));
      }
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
