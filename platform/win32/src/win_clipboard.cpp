/*
 * Reads and writes clipboard text and reads the copied file list. Each operation opens the
 * clipboard for itself through OpenClipboardScope, whose destructor closes it on every return
 * path. Text passes through global memory blocks holding UTF-16: a block that was read still
 * belongs to the clipboard, while a block that is written belongs to this code until
 * SetClipboardData accepts it.
 */
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "tervalo/platform/win32/win32_platform.hpp"
#include "win_text.hpp"

namespace tervalo::platform::win32 {
namespace {

// The clipboard admits one opener at a time: a few short waits absorb collisions with other programs.
constexpr int kOpenAttempts = 6;
// With six attempts there are five pauses, about 25 ms of waiting at the least before giving up.
constexpr std::chrono::milliseconds kOpenPause{5};

// The clipboard, open for this thread until the value goes.
class OpenClipboardScope {
 public:
  static std::optional<OpenClipboardScope> open(int attempts) {
    for (int i = 1; i <= attempts; ++i) {
      if (OpenClipboard(nullptr)) {
        return OpenClipboardScope();
      }
      // No pause after the last attempt, so a single attempt never waits.
      if (i < attempts) {
        std::this_thread::sleep_for(kOpenPause);
      }
    }
    return std::nullopt;
  }
  // Clears the source's flag, so the clipboard is closed once. open() relies on this: its
  // temporary is moved into the optional and then destroyed, which must not close the clipboard.
  OpenClipboardScope(OpenClipboardScope&& other) noexcept : open_(std::exchange(other.open_, false)) {}
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(OpenClipboardScope&&) = delete;
  ~OpenClipboardScope() {
    if (open_) {
      CloseClipboard();
    }
  }

 private:
  // Private because open_ starts as true: an object may be made only after OpenClipboard has
  // succeeded.
  OpenClipboardScope() = default;
  bool open_ = true;
};

// The block's text as UTF-8, cut at its first zero character.
std::optional<std::string> read_unicode_block(HANDLE block) {
  const auto* units = static_cast<const wchar_t*>(GlobalLock(block));
  if (units == nullptr) {
    return std::nullopt;
  }
  // The length comes from the block's size, so reading stays inside it even without a terminating
  // zero. The block can be larger than its text, hence the cut below.
  const std::size_t count = GlobalSize(block) / sizeof(wchar_t);
  auto text = to_utf8(std::wstring_view(units, count));
  GlobalUnlock(block);
  // to_utf8 converts by length and keeps zeros, so the text is shortened here to what precedes the
  // first one.
  if (text) {
    text->resize(std::strlen(text->c_str()));
  }
  return text;
}

// A movable block holding the text and a terminating zero.
std::expected<HGLOBAL, std::string> unicode_block(const std::string& text) {
  const auto wide = to_wide(text);
  if (!wide) {
    return std::unexpected(std::string("el texto no se puede convertir a UTF-16"));
  }
  const std::size_t bytes = (wide->size() + 1) * sizeof(wchar_t);
  // The clipboard requires movable memory. Zero filling supplies the terminator: "ab" gets 6
  // bytes, of which the copy below writes 4.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (block == nullptr) {
    return std::unexpected(last_error_text("GlobalAlloc"));
  }
  void* at = GlobalLock(block);
  if (at == nullptr) {
    // Taken before GlobalFree, which could change the thread's last error.
    auto error = last_error_text("GlobalLock");
    GlobalFree(block);
    return std::unexpected(std::move(error));
  }
  std::memcpy(at, wide->data(), wide->size() * sizeof(wchar_t));
  GlobalUnlock(block);
  return block;
}

class WinClipboard final : public ClipboardBackend {
 public:
  std::optional<std::string> get_text() override {
    auto scope = OpenClipboardScope::open(kOpenAttempts);
    if (!scope) {
      return std::nullopt;
    }
    HANDLE block = GetClipboardData(CF_UNICODETEXT);
    if (block == nullptr) {
      return std::nullopt;
    }
    // The text is copied out while the clipboard is still open; the handle is not ours to free and
    // must not be used after closing.
    return read_unicode_block(block);
  }

  std::expected<void, std::string> set_text(const std::string& text) override {
    // Prepared before opening, so that text which cannot be converted leaves the clipboard
    // untouched and others are not kept waiting.
    auto block = unicode_block(text);
    if (!block) {
      return std::unexpected(std::move(block.error()));
    }
    auto scope = OpenClipboardScope::open(kOpenAttempts);
    if (!scope) {
      GlobalFree(*block);
      return std::unexpected(std::string("no se ha podido abrir el portapapeles"));
    }
    EmptyClipboard();  // a failure leaves the old formats beside the new text, which still replaces it
    if (SetClipboardData(CF_UNICODETEXT, *block) == nullptr) {
      auto error = last_error_text("SetClipboardData");
      // Ownership passes only on success, so after a failure the block must be freed here.
      GlobalFree(*block);
      return std::unexpected(std::move(error));
    }
    return {};  // the clipboard owns the block now
  }

  std::vector<std::string> get_files() override {
    // One attempt only: a busy clipboard gives an empty list at once, the same result as having no
    // files.
    auto scope = OpenClipboardScope::open(1);
    if (!scope) {
      return {};
    }
    auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
    if (drop == nullptr) {
      return {};
    }
    std::vector<std::string> paths;
    // This special index asks for the number of files instead of a path.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      const UINT length = DragQueryFileW(drop, i, nullptr, 0);
      if (length == 0) {
        continue;
      }
      // The reported length leaves out the terminating zero, but the call writes one, hence the
      // extra unit; the resize below drops it again.
      std::wstring path(length + 1, L'\0');
      const UINT copied = DragQueryFileW(drop, i, path.data(), length + 1);
      if (copied == 0) {
        continue;
      }
      path.resize(copied);
      // A path that cannot be converted is left out and the others are kept.
      if (auto utf8 = to_utf8(path)) {
        paths.push_back(std::move(*utf8));
      }
    }
    return paths;
  }

  // Files are not offered to other programs here; the clipboard stays as it is.
  std::expected<void, std::string> set_files(const std::vector<std::string>&) override { return {}; }
};

}  // namespace

std::unique_ptr<ClipboardBackend> make_win_clipboard() { return std::make_unique<WinClipboard>(); }

}  // namespace tervalo::platform::win32
