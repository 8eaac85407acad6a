#include <fstream>

#include "frame_message.hpp"
#include "scripted_viewer.hpp"
#include "viewer_channel_pump.hpp"

namespace tervalo::app::testing {
namespace {

using nlohmann::json;

// What a channel has received so far.
struct Received {
  // Binary and JSON messages are kept in separate lists, so the order between the two kinds cannot
  // be checked.
  std::vector<std::vector<std::uint8_t>> binary;
  std::vector<json> json_messages;
};

// Returns copies made under the lock, so the caller can inspect them while the pump goes on. A
// later call may hold more.
Received received(RecordingChannel& channel) {
  std::lock_guard lock(channel.mutex);
  return {channel.binary, channel.json};
}

TEST_F(ViewerFixture, TheChannelCarriesTheHostsFrameAsItsBytes) {
  ScriptedHost& host = open_viewer(1);
  auto channel = attach(1);
  proto::VideoFrame frame{.seq = 1, .display = 0, .width = 1920, .height = 1080, .keyframe = true, .tiles = {}};
  frame.tiles.push_back({0, 0, 1920, 1080, proto::Bytes(5000, 0x5A)});
  ASSERT_TRUE(host.send(msg::Frame{frame}));
  ASSERT_TRUE(eventually([&] { return !received(*channel).binary.empty(); }));
  const auto bytes = received(*channel).binary.at(0);
  // 5043 is 23 bytes of frame header, 20 for the tile's header and 5000 of tile data.
  ASSERT_EQ(bytes.size(), 5043U);
  // Numbers are little-endian. After the leading byte come seq in eight bytes, display in one,
  // width 1920 (0x0780) as 80 07 00 00, height 1080 (0x0438) as 38 04 00 00, the keyframe flag,
  // and the tile count in four bytes: 1 + 8 + 1 + 4 + 4 + 1 + 4 = 23.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 23),
            (std::vector<std::uint8_t>{0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0, 0x01,
                                       0x01, 0, 0, 0}));
  EXPECT_EQ(bytes, encode_frame_message(frame));
}

TEST_F(ViewerFixture, TheHostsClipboardReachesThisComputerAndIsNotSentBack) {
  ScriptedHost& host = open_viewer(1);
  auto channel = attach(1);
  ASSERT_TRUE(host.send(msg::Clipboard{"año 😀"}));
  ASSERT_TRUE(eventually([&] { return !received(*channel).json_messages.empty(); }));
  // chars counts code points: a, ñ, o, the space and the emoji make 5, though the text takes 9
  // bytes in UTF-8. The page gets the count, not the text.
  EXPECT_EQ(received(*channel).json_messages[0], json({{"type", "clipboard"}, {"chars", 5}}));
  // Read without a further wait, so the pump must set the local clipboard before it tells the
  // page.
  EXPECT_EQ(memory.clipboard->get_text(), "año 😀");
  // The same text is what the host last had: a plain sync leaves it alone, a forced one sends it.
  EXPECT_EQ(from_viewer(1, "viewer_sync_clipboard", {{"force", false}}), json(false));
  EXPECT_EQ(from_viewer(1, "viewer_sync_clipboard", {{"force", true}}), json(true));
  EXPECT_EQ(host.next_as<msg::Clipboard>().text, "año 😀");
}

TEST_F(ViewerFixture, AFailedLocalClipboardWriteStillReportsTheText) {
  ScriptedHost& host = open_viewer(1);
  auto channel = attach(1);
  // The failing write must neither hold back the clipboard message nor stop the pump; the chat
  // sent after it proves the latter.
  memory.clipboard->set_text_error("ocupado");
  ASSERT_TRUE(host.send(msg::Clipboard{"x"}));
  ASSERT_TRUE(host.send(msg::Chat{"después"}));
  ASSERT_TRUE(eventually([&] { return received(*channel).json_messages.size() == 2; }));
  EXPECT_EQ(received(*channel).json_messages[0]["type"], "clipboard");
  EXPECT_EQ(received(*channel).json_messages[1]["text"], "después");
}

TEST_F(ViewerFixture, ListingsArriveWithNullsForWhatIsAbsent) {
  ScriptedHost& host = open_viewer(1);
  auto channel = attach(1);
  ASSERT_TRUE(host.send(msg::DirListing{3, "C:\\", {{"docs", true, 0, std::nullopt}}, std::nullopt}));
  ASSERT_TRUE(eventually([&] { return !received(*channel).json_messages.empty(); }));
  const auto dir = received(*channel).json_messages[0];
  EXPECT_EQ(dir["type"], "dir");
  EXPECT_EQ(dir["req"], 3);
  // dir is const, and nlohmann's const operator[] requires the key to exist, so absent values have
  // to be written as null, not left out.
  EXPECT_TRUE(dir["entries"][0]["modified"].is_null());
  EXPECT_TRUE(dir["error"].is_null());
}

TEST_F(ViewerFixture, ASentFileCompletesWithoutAPath) {
  ScriptedHost& host = open_viewer(1);
  auto channel = attach(1);
  const auto file = folder.path() / "hola.txt";
  std::ofstream(file) << "hola";
  // Stands for the user's choice in the dialog, without which viewer_upload refuses the path.
  ui.chosen.insert({"viewer-1", file.string()});
  ASSERT_EQ(from_viewer(1, "viewer_upload", {{"path", file.string()}}), json(2));
  EXPECT_EQ(host.next_as<msg::FileOffer>(), (msg::FileOffer{2, "hola.txt", 4}));
  ASSERT_TRUE(host.send(msg::FileAccept{2}));
  EXPECT_EQ(host.next_as<msg::FileChunk>().data, (proto::Bytes{'h', 'o', 'l', 'a'}));
  host.next_as<msg::FileDone>();
  ASSERT_TRUE(eventually([&] {
    // Other file messages may stand between started and completed, so the wait looks at the newest
    // one and the checks below at the first and last.
    auto all = received(*channel).json_messages;
    return !all.empty() && all.back()["kind"] == "completed";
  }));
  const auto all = received(*channel).json_messages;
  EXPECT_EQ(all.front(), json({{"type", "file"}, {"kind", "started"}, {"id", 2}, {"name", "hola.txt"}, {"size", 4},
                               {"incoming", false}}));
  EXPECT_EQ(all.back(), json({{"type", "file"}, {"kind", "completed"}, {"id", 2}, {"name", "hola.txt"}, {"path", nullptr}}));
}

TEST_F(ViewerFixture, TheHostsGoodbyeIsTheLastMessageAndTheWindowIsForgotten) {
  ScriptedHost& host = open_viewer(1);
  auto channel = attach(1);
  ASSERT_TRUE(host.send(msg::Chat{"me voy"}));
  ASSERT_TRUE(host.send(msg::Bye{"adiós"}));
  // Waits for the window to go, not for the messages: the closed message must therefore be
  // recorded before the window is dropped.
  ASSERT_TRUE(eventually([&] { return !has_viewer(1); }));
  const auto all = received(*channel).json_messages;
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[1], json({{"type", "closed"}, {"reason", "adiós"}}));
  EXPECT_EQ(from_viewer(1, "viewer_keyframe"), std::unexpected(std::string(SESSION_GONE)));
}

// The pump alone, on events the test makes up.
struct PumpTest : ViewerFixture {
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  std::optional<core::ViewerEventSender> events;

  // Window 1 with a live session, whose events come from `events` instead.
  void start_pump() {
    // Registers window 1: its entry supplies last_clipboard below, and its removal is how the
    // tests see that the pump has ended.
    open_viewer(1);
    auto [tx, rx] = rt::unbounded_channel<core::ViewerEvent>();
    events.emplace(std::move(tx));
    auto last = state->viewers.lock()->at(1).last_clipboard;
    start_viewer_channel_pump(*app, 1, std::move(rx), last, channel);
  }
};

TEST_F(PumpTest, NothingFollowsClosed) {
  start_pump();
  events->send(core::viewer_event::Waiting{"123 456"});
  events->send(core::viewer_event::Chat{"uno"});
  events->send(core::viewer_event::Closed{"fin"});
  events->send(core::viewer_event::Chat{"dos"});
  ASSERT_TRUE(eventually([&] { return !has_viewer(1); }));
  // Waiting produces no message for the page, and the chat queued behind Closed is dropped.
  EXPECT_EQ(received(*channel).json_messages,
            (std::vector<json>{{{"type", "chat"}, {"text", "uno"}}, {{"type", "closed"}, {"reason", "fin"}}}));
}

TEST_F(PumpTest, EndsAndForgetsTheWindowWhenTheEventsEnd) {
  start_pump();
  events->send(core::viewer_event::Chat{"uno"});
  // Destroys the sender while the chat may still be queued; it must be delivered all the same.
  events.reset();
  ASSERT_TRUE(eventually([&] { return !has_viewer(1); }));
  // Just the chat: a queue that ends without Closed does not make the pump invent a closed
  // message.
  EXPECT_EQ(received(*channel).json_messages.size(), 1U);
}

TEST_F(PumpTest, EndsAndForgetsTheWindowWhenThePageHasGone) {
  start_pump();
  {
    // The pump may be using the channel at the same time, so the flag changes under its lock.
    std::lock_guard lock(channel->mutex);
    channel->gone = true;
  }
  // Gives the pump something to deliver, which is how it can find the page gone.
  events->send(core::viewer_event::Chat{"nadie lo lee"});
  ASSERT_TRUE(eventually([&] { return !has_viewer(1); }));
  // It no longer takes events: the queue stays open only while its receiver lives.
  ASSERT_TRUE(eventually([&] { return !events->send(core::viewer_event::Chat{"otra"}); }));
}

}  // namespace
}  // namespace tervalo::app::testing
