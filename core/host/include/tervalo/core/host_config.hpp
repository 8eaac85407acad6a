#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tervalo/proto/bytes.hpp"

namespace tervalo::core {

inline constexpr std::uint8_t DEFAULT_HOST_FPS = 20;
inline constexpr std::uint8_t DEFAULT_HOST_JPEG_QUALITY = 70;

// What the host side lets viewers do.
struct Allowances {
  bool approval = false;   // a viewer may ask the person at the host to accept
  bool input = false;      // mouse and keyboard
  bool clipboard = false;  // clipboard text
  bool files = false;      // file transfer and folder listing

  bool operator==(const Allowances&) const = default;
};

// The host's configuration, a plain record; readers work on a snapshot taken from HostShared.
struct HostConfig {
  std::string server;
  std::optional<std::string> access_key;
  std::string hostname;
  std::string spare_text;
  std::string os;
  std::string app_version;
  std::optional<std::string> otp;
  std::optional<std::string> permanent_verifier;
  std::filesystem::path download_dir;
  proto::Bytes update_public_key;
  std::uint64_t build = 0;
  Allowances allow;
  bool is_app = true;
  std::uint8_t fps = DEFAULT_HOST_FPS;
  std::uint8_t jpeg_quality = DEFAULT_HOST_JPEG_QUALITY;

  bool operator==(const HostConfig&) const = default;
};

// The access-key setting as the configuration keeps it: trimmed of white space, absent when nothing
// is left.
std::optional<std::string> access_key_from_setting(std::string_view text);

}  // namespace tervalo::core
