#include "frame_message.hpp"

#include <cstring>

namespace tervalo::app {
namespace {

class LittleEndianWriter {
 public:
  explicit LittleEndianWriter(std::uint8_t* at) : at_(at) {}

  template <typename T>
  void put(T value) {
    // Lowest byte first, as many bytes as T has: a 16-bit 0x1234 is written as 34 12.
    for (std::size_t i = 0; i < sizeof(T); ++i) *at_++ = static_cast<std::uint8_t>(value >> (8 * i));
  }
  void put_bytes(const std::uint8_t* data, std::size_t size) {
    if (size != 0) std::memcpy(at_, data, size);
    at_ += size;
  }

 private:
  std::uint8_t* at_;
};

}  // namespace

std::vector<std::uint8_t> encode_frame_message(const proto::VideoFrame& frame) {
  std::size_t size = FRAME_MESSAGE_HEADER;
  // The writer does not check bounds, so this sum must match the puts below byte for byte; a new
  // field needs the header constants changed too.
  for (const auto& tile : frame.tiles) size += FRAME_MESSAGE_TILE_HEADER + tile.jpeg.size();
  std::vector<std::uint8_t> out(size);
  LittleEndianWriter w(out.data());
  w.put(FRAME_MESSAGE_KIND);
  w.put(frame.seq);
  w.put(frame.display);
  w.put(frame.width);
  w.put(frame.height);
  w.put(static_cast<std::uint8_t>(frame.keyframe ? 1 : 0));
  w.put(static_cast<std::uint32_t>(frame.tiles.size()));
  for (const auto& tile : frame.tiles) {
    w.put(tile.x);
    w.put(tile.y);
    w.put(tile.w);
    w.put(tile.h);
    w.put(static_cast<std::uint32_t>(tile.jpeg.size()));
    w.put_bytes(tile.jpeg.data(), tile.jpeg.size());
  }
  return out;
}

}  // namespace tervalo::app
