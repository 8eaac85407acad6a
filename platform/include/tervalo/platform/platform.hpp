#pragma once

#include <memory>
#include <string>

#include "tervalo/platform/clipboard.hpp"
#include "tervalo/platform/injector.hpp"
#include "tervalo/platform/locked.hpp"
#include "tervalo/platform/screen.hpp"

namespace tervalo::platform {

// The engine's only way to the screens, the input and the clipboard. Each backend sits behind its own
// lock: take one, make one call, let it go; never hold two at once.
struct Platform {
  Platform(std::string os, std::shared_ptr<Screen> screen, std::shared_ptr<Injector> input,
           std::shared_ptr<ClipboardBackend> clipboard)
      : os_text(std::move(os)),
        screen_backend(std::move(screen)),
        input_backend(std::move(input)),
        clipboard_backend(std::move(clipboard)) {}

  std::string os_text;
  Locked<Screen> screen_backend;
  Locked<Injector> input_backend;
  Locked<ClipboardBackend> clipboard_backend;
};

// This platform's operating-system name.
std::string os_name();

// The record on this machine's desktop (the X server named by $DISPLAY). Starts the injection thread;
// the backends reach the server only when first used, so building it never fails.
std::shared_ptr<Platform> make_platform();

}  // namespace tervalo::platform
