/*
 * Drives one virtual X screen the way a person would, mostly through xdotool and xclip commands.
 * Windows are found by a title pattern that is resolved to an id anew on each call, so no id is
 * kept between calls. Copying a page's text combines the other steps: focus, an emptied clipboard,
 * select all and copy, then polling until text appears. Looking at the screen goes through a
 * separate reader connection, which start() checks before handing out a desk.
 */
#include "desk.hpp"

#include <X11/Xlib.h>

#include <sstream>
#include <thread>

namespace tervalo::program_e2e {

// The condition is tested before the deadline, so it runs at least once even with a limit of zero.
// The wait can overrun by one 100 ms pause and the time the condition takes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A single quote cannot stand inside single quotes, so the string is closed, an escaped quote
    // added and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::expected<std::unique_ptr<Desk>, std::string> Desk::start(std::string name, testing::XvfbOptions options) {
  auto x = testing::XvfbServer::start(options);
  if (!x) return std::unexpected(x.error());
  std::unique_ptr<Desk> desk(new Desk(std::move(name), std::move(*x)));
  if (!desk->reader_.ok()) return std::unexpected("cannot open " + desk->display());
  return desk;
}

Image Desk::grab() {
  return Image{reader_.width(), reader_.height(), reader_.grab_rgba()};
}

std::string Desk::window_id(const std::string& title_pattern) {
  std::istringstream ids(x_->output_of("xdotool search --onlyvisible --name " + shell_quote(title_pattern) + " 2>/dev/null"));
  std::string id;
  // Takes only the first id when several windows match, and stays empty when none does.
  ids >> id;
  return id;
}

std::optional<Rect> Desk::window(const std::string& title_pattern) {
  const std::string id = window_id(title_pattern);
  if (id.empty()) return std::nullopt;
  std::istringstream shell(x_->output_of("xdotool getwindowgeometry --shell " + id + " 2>/dev/null"));
  Rect r;
  int found = 0;
  for (std::string line; std::getline(shell, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    // Parses the number after the '=', so "WIDTH=640" gives 640. Lines with other keys are
    // ignored.
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") r.x = value, ++found;
    if (key == "Y") r.y = value, ++found;
    if (key == "WIDTH") r.width = value, ++found;
    if (key == "HEIGHT") r.height = value, ++found;
  }
  // All four values must have been seen, and a window no larger than one pixel in either direction
  // counts as absent.
  if (found != 4 || r.width <= 1 || r.height <= 1) return std::nullopt;
  return r;
}

bool Desk::focus(const std::string& title_pattern) {
  const std::string id = window_id(title_pattern);
  return !id.empty() && x_->run("xdotool windowraise " + id + " windowfocus --sync " + id) == 0;
}

// xdotool's --sync waits for the pointer to move, and stalls for seconds when it is there already.
std::string Desk::pointer_to(int x, int y) const {
  const auto at = x_->pointer_position();
  // If the position cannot be read, the pointer counts as being elsewhere and --sync is used.
  const bool there = at && at->x == x && at->y == y;
  return std::string("xdotool mousemove ") + (there ? "" : "--sync ") + std::to_string(x) + " " + std::to_string(y);
}

bool Desk::move(int x, int y) { return x_->run(pointer_to(x, y)) == 0; }

bool Desk::click(int x, int y, int button) {
  // Moving, pausing and clicking are chained in one xdotool call, and the 0.1 second pause lets
  // the window take in the new pointer position before the click.
  return x_->run(pointer_to(x, y) + " sleep 0.1 click " + std::to_string(button)) == 0;
}

bool Desk::type(const std::string& text) {
  // The "--" ends the options, so text that begins with a dash is typed and not parsed.
  return x_->run("xdotool type --delay 60 -- " + shell_quote(text)) == 0;
}

// The keys are not quoted: a space separates strokes, so "ctrl+a ctrl+c" sends two in order.
bool Desk::key(const std::string& keys) { return x_->run("xdotool key --delay 60 " + keys) == 0; }

std::string Desk::clipboard() {
  // The text comes from whichever program owns the selection, so the timeout keeps an owner that
  // does not answer from blocking the test.
  return x_->output_of("timeout 10 xclip -o -selection clipboard 2>/dev/null");
}

std::string Desk::page_text_of(const std::string& title_pattern) {
  const auto at = window(title_pattern);
  if (!at || !focus(title_pattern)) return {};
  // For a window at (100, 50) with height 400, the click lands at (108, 250).
  click(at->x + 8, at->y + at->height / 2);
  std::string text = focused_page_text_of(title_pattern);
  click(at->x + 8, at->y + at->height / 2);  // clears the selection
  return text;
}

std::string Desk::focused_page_text_of(const std::string& title_pattern) {
  if (!focus(title_pattern)) return {};
  // Empties the clipboard first, so that any text found afterwards comes from this copy. Older
  // text would end the wait at once. If nothing is copied within 5 seconds, the result is empty.
  x_->run("xclip -selection clipboard -i /dev/null");
  key("ctrl+a ctrl+c");
  std::string text;
  wait_until([&] { return !(text = clipboard()).empty(); }, std::chrono::seconds(5));
  return text;
}

bool Desk::close(const std::string& title_pattern) {
  const std::string id = window_id(title_pattern);
  if (id.empty()) return false;
  Display* dpy = XOpenDisplay(display().c_str());
  if (dpy == nullptr) return false;
  XEvent ev{};
  // WM_DELETE_WINDOW is a request that the program may act on as it likes, for instance by asking
  // the user first. A true result therefore means that the message was sent, not that the window
  // has gone.
  ev.xclient.type = ClientMessage;
  ev.xclient.window = std::stoul(id);
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the server delivers the event to the client that created the window.
  const bool sent = XSendEvent(dpy, ev.xclient.window, False, NoEventMask, &ev) != 0;
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return sent;
}

}  // namespace tervalo::program_e2e
