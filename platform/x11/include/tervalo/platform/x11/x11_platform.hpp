#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "tervalo/platform/clipboard.hpp"
#include "tervalo/platform/input_sink.hpp"
#include "tervalo/platform/platform.hpp"
#include "tervalo/platform/screen.hpp"

namespace tervalo::platform::x11 {

struct X11Options {
  std::string display;  // empty: $DISPLAY
  bool use_shm = true;   // capture through MIT-SHM when the server offers it
  // How long a clipboard read waits for the owner's answer, and for each further piece of a long one.
  std::chrono::milliseconds clipboard_wait{500};
  // The longest a piecewise read may take in all, however the owner paces its pieces.
  std::chrono::milliseconds clipboard_total_wait{5000};
  // Texts longer than this are served piecewise (INCR), in pieces of this size.
  std::size_t incr_chunk = 256 * 1024;
  // Largest clipboard content read; anything longer is treated as no content.
  std::size_t max_clipboard_bytes = 64 * 1024 * 1024;
  // The least time a key lent to typed text keeps its symbol after a keystroke before it is remapped
  // or cleared, so that clients which take in a changed key map late still read the keystroke right.
  std::chrono::milliseconds text_settle{500};
};

// Each backend opens its own connection when first used and opens a new one after the server was lost.
std::unique_ptr<Screen> make_x11_screen(X11Options options = {});
InputSinkFactory make_xtest_factory(X11Options options = {});
std::unique_ptr<ClipboardBackend> make_x11_clipboard(X11Options options = {});

std::shared_ptr<Platform> make_x11_platform(X11Options options = {});

}  // namespace tervalo::platform::x11
