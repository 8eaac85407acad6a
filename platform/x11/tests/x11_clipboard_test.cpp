#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <fstream>

#include "test_window.hpp"
#include "tervalo/platform/x11/x11_platform.hpp"
#include "tervalo/testing/xvfb.hpp"

namespace tervalo::platform::x11 {
namespace {

using testing::eventually;
using tervalo::testing::XvfbServer;

// A file of its own for one test, removed at the end.
struct TempFile {
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/tervalo-clip-XXXXXX";
    const int fd = mkstemp(name);
    path = name;
    std::ofstream(path, std::ios::binary) << content;
    close(fd);
  }
  ~TempFile() { std::remove(path.c_str()); }
  std::string path;
};

std::string big_text(std::size_t bytes) {
  std::string text;
  text.reserve(bytes);
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += "línea " + std::to_string(i) + " ñandú €\n";
  }
  return text;
}

struct Clipboard : ::testing::Test {
  void SetUp() override {
    auto started = XvfbServer::start({.width = 640, .height = 480});
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    clipboard = make_x11_clipboard({.display = server->display_name(), .clipboard_wait = std::chrono::seconds(5),
                                    .clipboard_total_wait = std::chrono::seconds(60)});
  }

  // xclip takes the selection and serves it from the background until someone else takes it.
  void xclip_offers(const std::string& content, const std::string& target = "UTF8_STRING") {
    TempFile file(content);
    ASSERT_EQ(server->run("xclip -i -selection clipboard -t " + target + " < " + file.path + " >/dev/null 2>&1"), 0);
    // xclip claims the selection from a child that may not have done so yet.
    ASSERT_TRUE(eventually([&] { return xclip_reads(target) == content; }));
  }
  std::string xclip_reads(const std::string& target = "UTF8_STRING") const {
    return server->output_of("xclip -o -selection clipboard -t " + target + " 2>/dev/null");
  }

  std::unique_ptr<XvfbServer> server;
  std::unique_ptr<ClipboardBackend> clipboard;
};

TEST_F(Clipboard, EmptyClipboardHasNoTextAndNoFiles) {
  EXPECT_FALSE(clipboard->get_text());
  EXPECT_TRUE(clipboard->get_files().empty());
}

TEST_F(Clipboard, TextsGoBothWaysWithAnotherProgram) {
  for (const std::string text : {"hola", "ñandú € 😀", ""}) {
    ASSERT_TRUE(clipboard->set_text(text));
    EXPECT_EQ(xclip_reads(), text);
  }
  xclip_offers("de xclip: ¿qué tal?");
  EXPECT_EQ(clipboard->get_text(), std::optional<std::string>("de xclip: ¿qué tal?"));
  // Our own text comes back without asking the server's owner, and only while we own it.
  ASSERT_TRUE(clipboard->set_text("nuestro"));
  EXPECT_EQ(clipboard->get_text(), std::optional<std::string>("nuestro"));
  xclip_offers("otra vez xclip");
  EXPECT_EQ(clipboard->get_text(), std::optional<std::string>("otra vez xclip"));
}

TEST_F(Clipboard, LongTextsTravelPieceByPiece) {
  const std::string ours = big_text(1536 * 1024);
  ASSERT_TRUE(clipboard->set_text(ours));
  EXPECT_EQ(xclip_reads(), ours);

  const std::string theirs = big_text(1100 * 1024);
  xclip_offers(theirs);
  auto read = clipboard->get_text();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), theirs.size());
  EXPECT_TRUE(*read == theirs);
}

TEST_F(Clipboard, TwoReadersOfAnOwnLongTextAtOnce) {
  const std::string ours = big_text(600 * 1024);
  ASSERT_TRUE(clipboard->set_text(ours));
  std::string a;
  std::string b;
  std::thread first([&] { a = xclip_reads(); });
  std::thread second([&] { b = xclip_reads(); });
  first.join();
  second.join();
  EXPECT_TRUE(a == ours);
  EXPECT_TRUE(b == ours);
}

TEST_F(Clipboard, InvalidUtf8FromAnotherProgramIsRepairedAndCutAtNul) {
  xclip_offers(std::string("ok\xff!\0resto", 10));
  EXPECT_EQ(clipboard->get_text(), std::optional<std::string>("ok\xEF\xBF\xBD!"));
  // Our own text reads back the same way.
  ASSERT_TRUE(clipboard->set_text(std::string("mío\xc3\0resto", 11)));
  EXPECT_EQ(clipboard->get_text(), std::optional<std::string>("mío\xEF\xBF\xBD"));
}

TEST_F(Clipboard, FileListsAreReadFromUriLists) {
  xclip_offers("file:///home/ana/informe%20final.pdf\r\nfile:///tmp/%C3%B1.txt\r\nfile:///srv/c\r\n", "text/uri-list");
  EXPECT_EQ(clipboard->get_files(),
            (std::vector<std::string>{"/home/ana/informe final.pdf", "/tmp/ñ.txt", "/srv/c"}));
}

TEST_F(Clipboard, SettingFilesLeavesTheClipboardAsItWas) {
  ASSERT_TRUE(clipboard->set_text("se queda"));
  EXPECT_TRUE(clipboard->set_files({"/tmp/a", "/tmp/b"}));
  EXPECT_EQ(xclip_reads(), "se queda");
}

// A client that takes CLIPBOARD and answers requests only as `answer` says (or never, without one).
class StubOwner {
 public:
  explicit StubOwner(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    clipboard_ = atom("CLIPBOARD");
    incr_ = atom("INCR");
    xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~StubOwner() {
    if (thread_.joinable()) {
      thread_.join();
    }
    xcb_disconnect(c_);
  }

  // Answers the first request with an INCR announcement and then sends no piece.
  void stall_after_announcing() {
    thread_ = std::thread([this] {
      xcb_generic_event_t* ev = xcb_wait_for_event(c_);
      if (ev != nullptr && (ev->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
        const auto& r = *reinterpret_cast<xcb_selection_request_event_t*>(ev);
        const std::uint32_t size = 1 << 20;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, incr_, 32, 1, &size);
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.requestor = r.requestor;
        n.selection = r.selection;
        n.target = r.target;
        n.property = r.property;
        xcb_send_event(c_, 0, r.requestor, 0, reinterpret_cast<const char*>(&n));
        xcb_flush(c_);
      }
      std::free(ev);
    });
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                        nullptr);
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
  }
  xcb_connection_t* c_;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = 0;
  xcb_atom_t incr_ = 0;
  std::thread thread_;
};

TEST_F(Clipboard, OwnersThatStallGiveNoTextAfterABoundedWait) {
  auto quick = make_x11_clipboard({.display = server->display_name(), .clipboard_wait = std::chrono::milliseconds(200)});
  {
    StubOwner silent(server->display_name());  // never answers at all
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(quick->get_text());
    EXPECT_TRUE(quick->get_files().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  {
    StubOwner stalling(server->display_name());  // announces a long text, then sends nothing
    stalling.stall_after_announcing();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(quick->get_text());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // Taking the selection back depends on no other owner.
  ASSERT_TRUE(quick->set_text("recuperado"));
  EXPECT_EQ(xclip_reads(), "recuperado");
}

TEST_F(Clipboard, LostServerNeverEndsTheProcess) {
  ASSERT_TRUE(clipboard->set_text("x"));
  server.reset();
  // Each call opens a new connection; under parallel tests another server may by then hold the same
  // display number, so only that the calls return is checked.
  (void)clipboard->get_text();
  (void)clipboard->get_files();
  (void)clipboard->set_text("y");
}

}  // namespace
}  // namespace tervalo::platform::x11
