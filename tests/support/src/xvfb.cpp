#include "tervalo/testing/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tervalo/testing/child_of_test.hpp"

namespace tervalo::testing {
namespace {

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

Connection connect(const std::string& display, xcb_screen_t** screen) {
  Connection c(xcb_connect(display.c_str(), nullptr));
  // xcb_connect returns a connection object even on failure, so the error flag is what tells, not
  // a null check. The failed object still has to be disconnected, which the unique_ptr does on
  // this early return.
  if (xcb_connection_has_error(c.get()) != 0) {
    return nullptr;
  }
  *screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
  return c;
}

// Reads the display number the server writes once it accepts connections.
std::optional<std::string> read_display_number(int fd, std::chrono::seconds timeout) {
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Recomputed on each pass, so the timeout covers the whole number rather than each byte. A
    // remainder under one millisecond truncates to 0 and counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char ch = 0;
    const ssize_t n = read(fd, &ch, 1);
    // End of file means every write end is closed, as when the server exits early, so the wait
    // ends before the deadline.
    if (n <= 0) {
      return std::nullopt;
    }
    if (ch == '\n') {
      return number.empty() ? std::nullopt : std::optional(number);
    }
    number.push_back(ch);
  }
}

// Polls for about two seconds (200 waits of 10 ms) after SIGTERM, then resorts to SIGKILL. Both
// paths reap the child with waitpid so that no zombie remains.
void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

std::expected<std::unique_ptr<XvfbServer>, std::string> XvfbServer::start(XvfbOptions options) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return std::unexpected(std::string("pipe failed"));
  }
  const std::string geometry = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  const std::string write_fd = std::to_string(fds[1]);
  const std::string dpi = std::to_string(options.dpi);
  std::vector<const char*> argv = {"Xvfb",       "-displayfd", write_fd.c_str(), "-screen",    "0",
                                   geometry.c_str(), "-nolisten", "tcp",          "-noreset",   "+extension",
                                   "RANDR",      "+extension", "MIT-SHM",        "+extension", "XTEST"};
  if (options.dpi != 0) {
    argv.push_back("-dpi");
    argv.push_back(dpi.c_str());
  }
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::unexpected(std::string("fork failed"));
  }
  if (pid == 0) {
    end_with_parent(parent);
    fcntl(fds[1], F_SETFD, 0);  // the write end survives exec
    leave_standard_streams();
    execvp("Xvfb", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(fds[1]);
  auto number = read_display_number(fds[0], options.start_timeout);
  close(fds[0]);
  if (!number) {
    stop(pid);
    return std::unexpected(std::string("Xvfb did not start"));
  }
  return std::unique_ptr<XvfbServer>(new XvfbServer(pid, ":" + *number));
}

XvfbServer::~XvfbServer() { stop(pid_); }

bool XvfbServer::installed() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  for (;;) {
    const auto colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    if (!folder.empty() && access((folder + "/Xvfb").c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

bool XvfbServer::fill_rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                           std::uint32_t rgb) const {
  xcb_screen_t* screen = nullptr;
  auto c = connect(display_, &screen);
  if (!c) {
    return false;
  }
  const xcb_gcontext_t gc = xcb_generate_id(c.get());
  // The server is TrueColor 0xRRGGBB; the paint covers child windows too.
  const std::uint32_t values[] = {rgb, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
  xcb_create_gc(c.get(), gc, screen->root, XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE, values);
  const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
  xcb_poly_fill_rectangle(c.get(), screen->root, gc, 1, &r);
  xcb_free_gc(c.get(), gc);
  // A round trip makes sure the server has drawn before the caller looks.
  std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
  return xcb_connection_has_error(c.get()) == 0;
}

std::optional<PointerPosition> XvfbServer::pointer_position() const {
  xcb_screen_t* screen = nullptr;
  auto c = connect(display_, &screen);
  if (!c) {
    return std::nullopt;
  }
  auto* reply = xcb_query_pointer_reply(c.get(), xcb_query_pointer(c.get(), screen->root), nullptr);
  if (reply == nullptr) {
    return std::nullopt;
  }
  PointerPosition p{reply->root_x, reply->root_y};
  std::free(reply);
  return p;
}

int XvfbServer::run(const std::string& command) const {
  const int status = std::system(("DISPLAY=" + display_ + " " + command).c_str());
  // Yields the shell's exit code, for example 127 when the command is not found, and -1 if the
  // shell did not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string XvfbServer::output_of(const std::string& command) const {
  std::string out;
  FILE* p = popen(("DISPLAY=" + display_ + " " + command).c_str(), "r");
  if (p == nullptr) {
    // An empty result can mean either that popen failed or that the command printed nothing.
    return out;
  }
  char buf[65536];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
    out.append(buf, n);
  }
  pclose(p);
  return out;
}

}  // namespace tervalo::testing
