// What a running session carries besides the screen: clipboard text, files, folder listings, chat,
// the choice of display and the quality.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "e2e_world.hpp"
#include "tervalo/platform/x11/x11_platform.hpp"

namespace tervalo::e2e {
namespace {

namespace ve = core::viewer_event;
namespace he = core::host_event;
namespace msg = proto::session;
namespace fs = std::filesystem;

// A connected session whose start the host has reported.
struct Connected {
  // A failed connection, or no start within 5 seconds, leaves the session number at 0, which ok()
  // reports as false. Check ok() before using v(), which needs a connected viewer.
  explicit Connected(World& w) : viewer(w.connect(w.viewer_config(kOtp))) {
    if (!viewer.result) return;
    if (auto s = w.host_events().take<he::SessionStarted>(5s)) session = s->session;
  }
  bool ok() const { return viewer.result && session != 0; }
  core::ViewerSession& v() { return viewer.session(); }

  Viewer viewer;
  std::uint64_t session = 0;
};

// Creates the parent folders first. The bytes are i * 31 % 251, so index 8 gives 248 and index 9
// gives 28. The pattern repeats every 251 bytes, which does not line up with power-of-two blocks,
// so a lost or swapped block of that kind changes the contents.
void write_file(const fs::path& p, std::size_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 31 % 251));
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SessionFeaturesTest, ClipboardTextTravelsBothWays) {
  World w;
  REQUIRE_WORLD(w);
  Connected c(w);
  ASSERT_TRUE(c.ok());
  // A separate clipboard client on the host's X display, so the test sees what any other program
  // there would see.
  auto clipboard = platform::x11::make_x11_clipboard({.display = w.xvfb().display_name()});

  c.v().session().queue(msg::Clipboard{"del técnico ✓"});
  std::optional<std::string> at_host;
  // An empty optional also differs from the text, so polling goes on for up to 4 seconds (40 times
  // 100 ms) while the clipboard has no text or an older one.
  for (int i = 0; i < 40 && at_host != "del técnico ✓"; ++i) {
    std::this_thread::sleep_for(100ms);
    at_host = clipboard->get_text();
  }
  EXPECT_EQ(at_host, "del técnico ✓");

  ASSERT_TRUE(clipboard->set_text("del equipo remoto ñ"));
  // The filter waits for this exact text, so an event carrying other clipboard contents does not
  // end the wait.
  auto got = c.viewer.events->take<ve::Clipboard>(5s, [](const ve::Clipboard& e) { return e.text == "del equipo remoto ñ"; });
  EXPECT_TRUE(got);
}

TEST(SessionFeaturesTest, ChatTravelsBothWays) {
  World w;
  REQUIRE_WORLD(w);
  Connected c(w);
  ASSERT_TRUE(c.ok());
  c.v().session().queue(msg::Chat{"hola desde el visor"});
  auto at_host = w.host_events().take<he::Chat>(5s);
  ASSERT_TRUE(at_host);
  EXPECT_EQ(at_host->text, "hola desde el visor");
  EXPECT_EQ(at_host->session, c.session);
  // The host addresses the chat by session number, the same one its own Chat event carried above.
  ASSERT_TRUE(w.host().chat(c.session, "hola desde el equipo"));
  auto at_viewer = c.viewer.events->take<ve::Chat>(5s);
  ASSERT_TRUE(at_viewer);
  EXPECT_EQ(at_viewer->text, "hola desde el equipo");
}

TEST(SessionFeaturesTest, AFileEachWayAndAFolderListing) {
  World w;
  REQUIRE_WORLD(w);
  Connected c(w);
  ASSERT_TRUE(c.ok());
  const fs::path outgoing = w.folder() / "local" / "subida.bin";
  write_file(outgoing, 200000);
  const std::uint32_t id = c.v().upload(outgoing.string());
  EXPECT_EQ(id, 2U);
  // Failed is accepted too, so that a failed transfer ends the wait at once and not after the full
  // 10 seconds. The assertion below then tells the two apart.
  auto sent = c.viewer.events->take<ve::File>(10s, [](const ve::File& e) {
    return std::holds_alternative<core::file_event::Completed>(e.event) || std::holds_alternative<core::file_event::Failed>(e.event);
  });
  ASSERT_TRUE(sent);
  ASSERT_TRUE(std::holds_alternative<core::file_event::Completed>(sent->event));
  // The viewer's completion does not show where the file went. The host's own event gives the
  // stored path, which the comparison and the listing both need.
  auto stored = w.host_events().take<he::File>(10s, [](const he::File& e) {
    return std::holds_alternative<core::file_event::Completed>(e.event);
  });
  ASSERT_TRUE(stored);
  const auto& at_host = std::get<core::file_event::Completed>(stored->event);
  ASSERT_TRUE(at_host.path);
  EXPECT_EQ(read_file(*at_host.path), read_file(outgoing));

  // The listing of the host's download folder shows the file just received.
  const std::uint32_t req = c.v().take_batch_token();
  const std::string folder = at_host.path->parent_path().string();
  c.v().session().queue(msg::ListDir{req, folder});
  auto listing = c.viewer.events->take<ve::DirListing>(5s);
  ASSERT_TRUE(listing);
  // The reply repeats the request's number, which ties a listing to the request that asked for it.
  EXPECT_EQ(listing->req, req);
  // The message is evaluated only when the expectation fails, that is when error holds a value, so
  // the dereference needs no check of its own.
  EXPECT_FALSE(listing->error) << *listing->error;
  // Exactly one entry, because the upload is the only file the host has received so far.
  ASSERT_EQ(listing->entries.size(), 1U);
  EXPECT_EQ(listing->entries[0].name, "subida.bin");
  EXPECT_EQ(listing->entries[0].size, 200000U);

  // And a file from the host to the viewer.
  const fs::path host_file = w.folder() / "remoto" / "informe.txt";
  write_file(host_file, 70000);
  ASSERT_TRUE(w.host().send_file(c.session, host_file));
  auto received = c.viewer.events->take<ve::File>(10s, [](const ve::File& e) {
    return std::holds_alternative<core::file_event::Completed>(e.event) || std::holds_alternative<core::file_event::Failed>(e.event);
  });
  ASSERT_TRUE(received);
  const auto* done = std::get_if<core::file_event::Completed>(&received->event);
  ASSERT_NE(done, nullptr);
  ASSERT_TRUE(done->path);
  // The source lies under "remoto", so this path shows that the viewer stored a copy in its own
  // download folder.
  EXPECT_EQ(done->path->parent_path(), w.folder() / "visor-descargas");
  EXPECT_EQ(read_file(*done->path), read_file(host_file));
}

TEST(SessionFeaturesTest, DisplayChoiceAndQualityChangeTheStream) {
  World w;
  REQUIRE_WORLD(w);
  w.xvfb().fill_rect(0, 0, 640, 480, 0x336699);
  Connected c(w);
  ASSERT_TRUE(c.ok());
  const auto& displays = c.v().host_info().displays;
  ASSERT_FALSE(displays.empty());

  // Returns the first frame that satisfies the predicate, out of at most 60, or nothing after 5
  // seconds without a frame. Skipped frames are acknowledged as well, because the host stops
  // sending once a few are outstanding.
  auto frame = [&](auto pred) -> std::optional<proto::VideoFrame> {
    for (int i = 0; i < 60; ++i) {
      auto f = c.viewer.events->take<ve::Frame>(5s);
      if (!f) return std::nullopt;
      c.v().ack(f->frame.seq);
      if (pred(f->frame)) return std::move(f->frame);
    }
    return std::nullopt;
  };
  auto first = frame([](const proto::VideoFrame& f) { return f.keyframe; });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->display, c.v().host_info().current_display);

  // A display the host does not have is ignored; the one it has is chosen and streamed.
  c.v().select_display(200);
  // Sent straight after the invalid choice, so the frame checked below also shows that the bad
  // index did not end the session.
  c.v().select_display(displays.back().index);
  // Changes the picture, so that there is something new to stream after the choice.
  w.xvfb().fill_rect(10, 10, 30, 30, 0xffffff);
  auto chosen = frame([](const proto::VideoFrame&) { return true; });
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->display, displays.back().index);
  EXPECT_EQ(chosen->width, displays.back().width);

  // A busy picture: the quality shows in the size of its key frame.
  for (int y = 0; y < 480; y += 8) {
    // Fills the screen with 4800 blocks (80 by 60) whose colours jump from one to the next: (0, 0)
    // gives 0 and (8, 0) gives 0x00f778. So much detail makes the JPEG size depend strongly on the
    // quality. The mask keeps the colour within 24 bits.
    for (int x = 0; x < 640; x += 8) w.xvfb().fill_rect(x, y, 8, 8, static_cast<std::uint32_t>((x * 7919 + y * 104729) & 0xffffff));
  }
  // Adds up the JPEG bytes of one key frame. A key frame carries the whole picture, so two calls
  // measure the same content. If none arrives the sum is 0, which the check on the low value
  // catches.
  auto key_bytes = [&](std::uint8_t quality) -> std::size_t {
    c.v().set_quality(20, quality);
    // Let what was already on its way go by, then ask for a key frame under the new quality.
    while (auto old = c.viewer.events->take<ve::Frame>(300ms)) c.v().ack(old->frame.seq);
    c.v().request_keyframe();
    auto f = frame([](const proto::VideoFrame& v) { return v.keyframe; });
    std::size_t n = 0;
    if (f) for (const auto& t : f->tiles) n += t.jpeg.size();
    return n;
  };
  const std::size_t low = key_bytes(10);
  const std::size_t high = key_bytes(95);
  ASSERT_GT(low, 0U);
  // More than double is required, so small differences between encodings cannot decide the result:
  // 10000 bytes at low quality would call for over 20000 at high.
  EXPECT_GT(high, 2 * low);
}

}  // namespace
}  // namespace tervalo::e2e
