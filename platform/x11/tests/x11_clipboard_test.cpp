#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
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
    clipboard = make_x11_clipboard({.display = server->display_name(), .clipboard_wait = std::chrono::seconds(5)});
  }

  // xclip takes the selection and serves it from the background until someone else takes it.
  void xclip_offers(const std::string& content, const std::string& target = "UTF8_STRING") {
    TempFile file(content);
    ASSERT_EQ(server->run("xclip -i -selection clipboard -t " + target + " < " + file.path + " >/dev/null 2>&1"), 0);
  }
  std::string xclip_reads() const { return server->output_of("xclip -o -selection clipboard 2>/dev/null"); }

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

TEST_F(Clipboard, LostServerGivesNothingAndFailsToSet) {
  ASSERT_TRUE(clipboard->set_text("x"));
  server.reset();
  EXPECT_FALSE(clipboard->get_text());
  EXPECT_TRUE(clipboard->get_files().empty());
  EXPECT_FALSE(clipboard->set_text("y"));
}

}  // namespace
}  // namespace tervalo::platform::x11
