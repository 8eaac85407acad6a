#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace tervalo::testing {

struct XvfbOptions {
  std::uint32_t width = 1280;
  std::uint32_t height = 1024;
  std::uint32_t dpi = 0;  // 0: the server's default
  std::chrono::seconds start_timeout{20};
};

struct PointerPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PointerPosition&) const = default;
};

// An Xvfb of its own on a free display number (chosen by the server, -displayfd), with RANDR,
// MIT-SHM and XTEST, killed and reaped on destruction.
class XvfbServer {
 public:
  static std::expected<std::unique_ptr<XvfbServer>, std::string> start(XvfbOptions options = {});
  // Whether an Xvfb program is on PATH at all: only without one may a test that needs it be skipped.
  static bool installed();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", for DISPLAY or for a connection.
  const std::string& display_name() const { return display_; }

  // Paints a solid rectangle on the root window; rgb is 0xRRGGBB.
  bool fill_rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height, std::uint32_t rgb) const;
  std::optional<PointerPosition> pointer_position() const;

  // Runs a shell command with DISPLAY set to this server; returns its exit status.
  int run(const std::string& command) const;
  // The standard output of a shell command run with DISPLAY set to this server.
  std::string output_of(const std::string& command) const;

 private:
  XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_;
  std::string display_;
};

}  // namespace tervalo::testing
