#include "late_keymap_reader.hpp"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <poll.h>

namespace tervalo::platform::x11::testing {

namespace {

// A display that keeps the core protocol's copy of the key map, refreshed only when the client asks,
// rather than letting the keyboard extension fetch it at each lookup.
Display* open_without_keyboard_extension(const std::string& display) {
  XkbIgnoreExtension(True);
  Display* dpy = XOpenDisplay(display.c_str());
  XkbIgnoreExtension(False);
  return dpy;
}

}  // namespace

LateKeymapReader::LateKeymapReader(const std::string& display, std::chrono::milliseconds lag)
    : dpy_(open_without_keyboard_extension(display)), lag_(lag) {
  if (dpy_ == nullptr) return;
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.event_mask = KeyPressMask | StructureNotifyMask;
  const Window window = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 200, 200, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
  XMapRaised(dpy_, window);
  for (XEvent ev;;) {
    XNextEvent(dpy_, &ev);
    if (ev.type == MapNotify) break;
  }
  XSetInputFocus(dpy_, window, RevertToPointerRoot, CurrentTime);
  XSync(dpy_, False);
  ready_ = true;
  thread_ = std::thread([this] { run(); });
}

LateKeymapReader::~LateKeymapReader() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

void LateKeymapReader::run() {
  pollfd pfd{ConnectionNumber(dpy_), POLLIN, 0};
  while (!stop_) {
    if (XPending(dpy_) == 0) {
      ::poll(&pfd, 1, 20);
      continue;
    }
    XEvent ev;
    XNextEvent(dpy_, &ev);
    if (ev.type == MappingNotify) {
      std::this_thread::sleep_for(lag_);
      XRefreshKeyboardMapping(&ev.xmapping);
      std::lock_guard lock(mutex_);
      ++notices_;
    } else if (ev.type == KeyPress) {
      KeySym sym = NoSymbol;
      char text[16];
      XLookupString(&ev.xkey, text, sizeof text, &sym, nullptr);
      std::lock_guard lock(mutex_);
      presses_.push_back({ev.xkey.keycode, sym});
    }
  }
}

std::vector<TypedKey> LateKeymapReader::presses(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (presses_.size() >= count || std::chrono::steady_clock::now() >= deadline) return presses_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::size_t LateKeymapReader::mapping_notices() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

}  // namespace tervalo::platform::x11::testing
