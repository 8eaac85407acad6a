#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tervalo/core/tile_diff.hpp"
#include "tervalo/platform/rgba_frame.hpp"
#include "tervalo/proto/records.hpp"

namespace tervalo::core {

// Above this share of changed squares (compared in single precision) the whole image is sent.
inline constexpr float KEYFRAME_RATIO = 0.6F;
inline constexpr int JPEG_QUALITY_MIN = 10;
inline constexpr int JPEG_QUALITY_MAX = 95;
inline constexpr std::uint32_t MAX_FRAME_DIMENSION = 65535;

// One screen update: no tiles and keyframe false when nothing changed.
struct EncodedFrame {
  std::vector<proto::Tile> tiles;  // top to bottom, each band left to right
  bool keyframe = false;
};

// Per-session encoder state. Not thread-safe: the owner keeps it behind its own lock.
class EncoderState {
 public:
  explicit EncoderState(std::uint8_t quality) : jpeg_quality(quality) {}

  // The quality asked for; clamped to JPEG_QUALITY_MIN..JPEG_QUALITY_MAX only when used.
  std::uint8_t jpeg_quality;

  // The last image encoded successfully (or found unchanged).
  const std::optional<platform::RgbaFrame>& previous() const { return previous_; }

  // Forgets the previous image (so the next update is a key frame); its storage becomes the spare.
  void drop_previous();

  // Storage of the last image that stopped being `previous`, for the next capture to fill
  // instead of allocating (and page-faulting) a fresh screen-sized buffer. Its size is that
  // image's size and its contents are stale; empty when there is none. Taking it leaves none.
  // In a capture loop: take it (under the state's lock) before capturing, resize it to
  // width * height * 4 (free when the size is unchanged), overwrite every byte, and hand the
  // frame to encode_frame.
  platform::PixelBuffer take_spare_buffer();

 private:
  friend std::expected<EncodedFrame, std::string> encode_frame(EncoderState&, platform::RgbaFrame,
                                                               bool);

  void replace_previous(platform::RgbaFrame frame);

  std::optional<platform::RgbaFrame> previous_;
  platform::PixelBuffer spare_;
  // Per-band rectangles and tiles, kept so that their storage is reused from frame to frame.
  std::vector<std::vector<DirtyRect>> band_rects_;
  std::vector<std::vector<proto::Tile>> band_tiles_;
};

// Encodes `frame` against the state's previous image: the changed squares' rectangles, or one
// whole-image tile when there is no comparable previous image (none, another size or pixel
// layout), `force_keyframe` is set, or too many squares changed. On success the frame becomes
// `previous` without a copy; on failure `previous` is left as it was.
std::expected<EncodedFrame, std::string> encode_frame(EncoderState& state,
                                                      platform::RgbaFrame frame,
                                                      bool force_keyframe);

}  // namespace tervalo::core
