/*
 * Groups the plain records that session messages carry: a host's description with its displays and
 * permissions, a video frame with its tiles, and a directory entry. They compare member by member,
 * nested records included.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tervalo/proto/bytes.hpp"

namespace tervalo::proto {

// Everything starts as false, so a permission has to be granted explicitly.
struct Permissions {
  bool input = false;
  bool clipboard = false;
  bool files = false;
  bool operator==(const Permissions&) const = default;
};

struct DisplayInfo {
  std::uint8_t index = 0;
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // A NaN here makes a record unequal even to itself, since equality compares floats.
  float scale = 1.0F;
  bool primary = false;
  bool operator==(const DisplayInfo&) const = default;
};

struct HostInfo {
  std::string hostname;
  std::string os;
  std::vector<DisplayInfo> displays;
  std::uint8_t current_display = 0;
  Permissions permissions;
  bool operator==(const HostInfo&) const = default;
};

// One JPEG-encoded rectangle of a frame; `jpeg` is exactly w x h pixels.
struct Tile {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  Bytes jpeg;
  bool operator==(const Tile&) const = default;
};

struct VideoFrame {
  std::uint64_t seq = 0;
  std::uint8_t display = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool keyframe = false;
  std::vector<Tile> tiles;
  bool operator==(const VideoFrame&) const = default;
};

struct DirEntry {
  std::string name;
  bool is_dir = false;
  std::uint64_t size = 0;
  // Empty means no time is given, which differs from 0, the epoch itself.
  std::optional<std::int64_t> modified;  // Unix seconds
  bool operator==(const DirEntry&) const = default;
};

}  // namespace tervalo::proto
