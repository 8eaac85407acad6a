/*
 * Reads an X screen back as RGBA bytes and records the characters and clicks that reach a focused
 * window. Each object opens its own display connection, and its ok() must hold before the rest is
 * used. The window's constructor creates, maps and focuses it, and only then starts a thread that
 * alone uses the connection until the destructor has joined it. That thread turns key events into
 * code points and appends them, like the clicks, to lists behind a mutex, from which callers get
 * copies.
 */
#include "x_clients.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>

namespace tervalo::e2e {

namespace {

// The character a keysym types: Latin-1 keysyms are their code points, Unicode keysyms carry theirs.
std::optional<char32_t> keysym_char(KeySym sym) {
  // For example, ñ has keysym 0xf1 and gives U+00F1.
  if (sym >= 0x20 && sym <= 0xff) return static_cast<char32_t>(sym);
  // The top byte marks a Unicode keysym and is masked off: 0x010020ac gives U+20AC, the euro sign.
  // Keys such as Return (0xff0d) fit neither range and are not recorded.
  if ((sym & 0xff000000UL) == 0x01000000UL) return static_cast<char32_t>(sym & 0x00ffffffUL);
  return std::nullopt;
}

}  // namespace

ScreenReader::ScreenReader(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}

ScreenReader::~ScreenReader() {
  if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

int ScreenReader::width() const { return DisplayWidth(dpy_, DefaultScreen(dpy_)); }
int ScreenReader::height() const { return DisplayHeight(dpy_, DefaultScreen(dpy_)); }

std::vector<std::uint8_t> ScreenReader::grab_rgba() {
  const int w = width(), h = height();
  XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                          AllPlanes, ZPixmap);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  // When the capture fails the result still has its full size but is all zeros, alpha included.
  if (img == nullptr) return out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      // Rows follow each other without padding: at width 640, pixel (2, 1) starts at byte (640 +
      // 2) * 4 = 2568.
      std::uint8_t* o = &out[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4];
      // Expects red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so 0xe0c020 becomes e0,
      // c0, 20. Alpha is set to opaque because the pixel value is not used for it.
      o[0] = static_cast<std::uint8_t>(p >> 16);
      o[1] = static_cast<std::uint8_t>(p >> 8);
      o[2] = static_cast<std::uint8_t>(p);
      o[3] = 255;
    }
  }
  XDestroyImage(img);
  return out;
}

InputWindow::InputWindow(const std::string& display, int x, int y, int w, int h)
    : dpy_(XOpenDisplay(display.c_str())) {
  if (dpy_ == nullptr) return;
  const int screen = DefaultScreen(dpy_);
  XSetWindowAttributes attrs{};
  // Keeps a window manager from redirecting the mapping or placing the window elsewhere.
  attrs.override_redirect = True;
  attrs.background_pixel = BlackPixel(dpy_, screen);
  // StructureNotifyMask is what delivers MapNotify. Without it the wait below would never end.
  attrs.event_mask = KeyPressMask | ButtonPressMask | StructureNotifyMask;
  window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                          &attrs);
  XMapRaised(dpy_, window_);
  // Wait until it is mapped before taking the focus.
  for (XEvent ev;;) {
    XNextEvent(dpy_, &ev);
    if (ev.type == MapNotify) break;
  }
  XSetInputFocus(dpy_, window_, RevertToPointerRoot, CurrentTime);
  // Makes the server process the focus request before the window reports itself ready, so input
  // sent afterwards finds the focus in place.
  XSync(dpy_, False);
  ready_ = true;
  // Started last, because the constructor and the thread must not use the connection at the same
  // time.
  thread_ = std::thread([this] { run(); });
}

InputWindow::~InputWindow() {
  // The thread must be joined before the display is closed, since it may still be reading from it.
  // It notices the flag within about 50 ms when no events come.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

void InputWindow::run() {
  pollfd pfd{ConnectionNumber(dpy_), POLLIN, 0};
  while (!stop_) {
    // XPending also sees events that Xlib has already read into its queue. Polling the socket
    // alone would miss those and leave them waiting.
    if (XPending(dpy_) == 0) {
      ::poll(&pfd, 1, 50);
      continue;
    }
    XEvent ev;
    XNextEvent(dpy_, &ev);
    if (ev.type == MappingNotify) {
      // Typed text arrives through keycodes remapped for the keystroke.
      XRefreshKeyboardMapping(&ev.xmapping);
    } else if (ev.type == KeyPress) {
      KeySym sym = 0;
      char buf[8];
      XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
      if (sym == NoSymbol) {
        // The key's temporary mapping can be newer than this client's copy: ask the server.
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(ev.xkey.keycode), 1, &per);
        if (syms != nullptr) {
          // Entry 0 is the keysym of the key without modifiers.
          if (per > 0) sym = syms[0];
          XFree(syms);
        }
      }
      if (auto c = keysym_char(sym)) {
        std::lock_guard lock(mutex_);
        typed_.push_back(*c);
      }
    } else if (ev.type == ButtonPress) {
      std::lock_guard lock(mutex_);
      // Root coordinates keep a click comparable with pointer positions wherever the window lies.
      clicks_.push_back({static_cast<int>(ev.xbutton.button), ev.xbutton.x_root, ev.xbutton.y_root});
    }
  }
}

std::u32string InputWindow::typed() const {
  std::lock_guard lock(mutex_);
  return typed_;
}

std::vector<Click> InputWindow::clicks() const {
  std::lock_guard lock(mutex_);
  return clicks_;
}

}  // namespace tervalo::e2e
