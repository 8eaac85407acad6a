#include <memory>
#include <mutex>

#include "platform_log.hpp"
#include "clipboard_owner.hpp"
#include "selection_reader.hpp"
#include "tervalo/platform/x11/uri_list.hpp"
#include "tervalo/platform/x11/x11_platform.hpp"
#include "utf8.hpp"

namespace tervalo::platform::x11 {
namespace {

// CLIPBOARD for this program: served by an owner thread while we hold it, read through a
// connection of its own otherwise. Safe to call from several threads.
class X11Clipboard final : public ClipboardBackend {
 public:
  explicit X11Clipboard(X11Options options) : options_(std::move(options)) {}

  std::optional<std::string> get_text() override {
    std::lock_guard lock(mutex_);
    if (owner_ && !owner_->broken()) {
      if (auto ours = owner_->text_if_owner()) {
        return clean_utf8(*ours);  // read back as any other program's text would be
      }
    }
    auto* r = reader();
    if (r == nullptr) {
      return std::nullopt;
    }
    auto text = r->read(r->atoms().utf8, options_);
    if (!text) {
      return std::nullopt;
    }
    return clean_utf8(*text);
  }

  std::expected<void, std::string> set_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (!owner_ || owner_->broken()) {
      owner_.reset();
      auto started = ClipboardOwner::start(options_);
      if (!started) {
        return std::unexpected(std::move(started.error()));
      }
      owner_ = std::move(*started);
    }
    return owner_->take(text);
  }

  std::vector<std::string> get_files() override {
    std::lock_guard lock(mutex_);
    auto* r = reader();
    if (r == nullptr) {
      return {};
    }
    auto list = r->read(r->atoms().uri_list, options_);
    if (!list) {
      return {};
    }
    return paths_from_uri_list(*list);
  }

  // Putting files on the clipboard is not offered here: the clipboard is left as it is.
  std::expected<void, std::string> set_files(const std::vector<std::string>&) override { return {}; }

 private:
  SelectionReader* reader() {
    if (reader_ && !reader_->broken()) {
      return &*reader_;
    }
    reader_.reset();
    auto opened = SelectionReader::open(options_);
    if (!opened) {
      platform_log()->debug("portapapeles no disponible: {}", opened.error());
      return nullptr;
    }
    reader_.emplace(std::move(*opened));
    return &*reader_;
  }

  X11Options options_;
  std::mutex mutex_;
  std::unique_ptr<ClipboardOwner> owner_;
  std::optional<SelectionReader> reader_;
};

}  // namespace

std::unique_ptr<ClipboardBackend> make_x11_clipboard(X11Options options) {
  return std::make_unique<X11Clipboard>(std::move(options));
}

}  // namespace tervalo::platform::x11
