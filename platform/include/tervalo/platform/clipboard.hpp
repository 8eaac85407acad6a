#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tervalo::platform {

// The clipboard backend. Texts are UTF-8; file lists are local paths in the clipboard's order.
//
// Every call is blocking and comes from the blocking pool with the platform's clipboard lock held
// (a session's watcher polls the getters; received texts and clipboard file batches use the setters).
class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;

  // None when there is no text or it cannot be read; never an error.
  virtual std::optional<std::string> get_text() = 0;
  // On failure the clipboard keeps what it held and the text says why.
  virtual std::expected<void, std::string> set_text(const std::string& text) = 0;
  // Empty when there is no file list or it cannot be read; never an error.
  virtual std::vector<std::string> get_files() = 0;
  // Likewise: on failure the clipboard keeps what it held.
  virtual std::expected<void, std::string> set_files(const std::vector<std::string>& paths) = 0;
};

}  // namespace tervalo::platform
