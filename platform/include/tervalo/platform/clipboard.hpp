#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tervalo::platform {

// The clipboard backend. Texts are UTF-8; file lists are local paths in the clipboard's order.
class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;

  // None when there is no text or it cannot be read; never an error.
  virtual std::optional<std::string> get_text() = 0;
  virtual std::expected<void, std::string> set_text(const std::string& text) = 0;
  // Empty when there is no file list or it cannot be read; never an error.
  virtual std::vector<std::string> get_files() = 0;
  virtual std::expected<void, std::string> set_files(const std::vector<std::string>& paths) = 0;
};

}  // namespace tervalo::platform
