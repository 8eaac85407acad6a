#include <gtest/gtest.h>

#include <vector>

#include "channel_messages.hpp"
#include "file_event_json.hpp"
#include "frame_message.hpp"

namespace tervalo::app {
namespace {

namespace fe = core::file_event;
using ordered_json = nlohmann::ordered_json;

// The header is 23 bytes: a leading 0x01, seq in 8, display in 1, width and height in 4 each, the
// key frame flag in 1 and the tile count in 4. A tile adds 20 bytes (x, y, width, height, JPEG
// length) and then its JPEG, so 23 + 20 + 5000 = 5043.
TEST(FrameMessage, AKeyFrameOfOneTileHasTheDocumentedBytes) {
  proto::VideoFrame frame{.seq = 1, .display = 0, .width = 1920, .height = 1080, .keyframe = true, .tiles = {}};
  proto::Bytes jpeg(5000);
  // Values wrap at 256 (i = 37 gives 259, stored as 3), so neighbouring bytes differ and a shifted
  // payload fails the comparison.
  for (std::size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<std::uint8_t>(i * 7);
  frame.tiles.push_back({0, 0, 1920, 1080, jpeg});

  std::vector<std::uint8_t> expected = {
      0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0, 0x01, 0x01, 0, 0, 0,
      0,    0,    0, 0, 0, 0, 0, 0, 0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0, 0x88, 0x13, 0, 0};
  expected.insert(expected.end(), jpeg.begin(), jpeg.end());
  const auto bytes = encode_frame_message(frame);
  EXPECT_EQ(bytes.size(), 5043U);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(bytes.capacity(), bytes.size());  // one allocation, at the final size
}

TEST(FrameMessage, TilesKeepTheirOrderAndWideFieldsAreLittleEndian) {
  proto::VideoFrame frame{.seq = 0x0102030405060708, .display = 3, .width = 64, .height = 128, .keyframe = false,
                          .tiles = {{64, 0, 64, 64, {0xAA}}, {0, 0x01020304, 64, 64, {}}}};
  const auto bytes = encode_frame_message(frame);
  // Stops the test on a wrong size, since the indexes below could read past the end. The second
  // tile starts at 23 + 21 = 44, which puts its y at 48 and its JPEG length at 60.
  ASSERT_EQ(bytes.size(), 23U + 21U + 20U);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 1, bytes.begin() + 9),
            (std::vector<std::uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(bytes[9], 3);
  EXPECT_EQ(bytes[18], 0);  // not a key frame
  EXPECT_EQ(bytes[19], 2);  // two tiles
  EXPECT_EQ(bytes[23], 64);  // first tile's x
  EXPECT_EQ(bytes[43], 0xAA);  // its one JPEG byte
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 48, bytes.begin() + 52),
            (std::vector<std::uint8_t>{4, 3, 2, 1}));  // second tile's y
  EXPECT_EQ(bytes[60], 0);  // and its empty JPEG
}

// In the JSON, id follows kind wherever the struct keeps it, and a missing path is sent as null,
// not left out.
TEST(FileEventJson, EachVariantHasItsKeysInOrder) {
  struct Case {
    core::FileEvent event;
    const char* json;
  } cases[] = {
      {fe::Started{"a.txt", 10, 4, true}, R"({"kind":"started","id":4,"name":"a.txt","size":10,"incoming":true})"},
      {fe::Progress{5, 10, 4}, R"({"kind":"progress","id":4,"done":5,"total":10})"},
      {fe::Completed{"a.txt", std::filesystem::path("/tmp/a.txt"), 4},
       R"({"kind":"completed","id":4,"name":"a.txt","path":"/tmp/a.txt"})"},
      {fe::Completed{"a.txt", std::nullopt, 6}, R"({"kind":"completed","id":6,"name":"a.txt","path":null})"},
      {fe::Failed{"a.txt", "transferencia cancelada", 8},
       R"({"kind":"failed","id":8,"name":"a.txt","error":"transferencia cancelada"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_event_json(c.event).dump(), c.json);
}

// nlohmann's dump() throws on invalid UTF-8 by default, so the 0xFF byte must already be U+FFFD
// (EF BF BD) in the value.
TEST(FileEventJson, APathThatIsNotUtf8IsSentWithReplacements) {
  const auto json = file_event_json(fe::Completed{"x", std::filesystem::path("/tmp/\xff.bin"), 2});
  EXPECT_EQ(json["path"], "/tmp/\xEF\xBF\xBD.bin");
}

// Counts code points: this text is 5 of them, but 9 bytes in UTF-8 and 6 units in UTF-16.
TEST(ChannelMessages, ClipboardCountsUnicodeCharacters) {
  EXPECT_EQ(clipboard_message("año 😀").dump(), R"({"type":"clipboard","chars":5})");
  EXPECT_EQ(unicode_char_count(""), 0U);
}

TEST(ChannelMessages, ListingWithoutTimeOrErrorCarriesNulls) {
  core::viewer_event::DirListing listing{7, "C:\\", {{"docs", true, 0, std::nullopt}, {"a.txt", false, 3, 1700000000}},
                                         std::nullopt};
  EXPECT_EQ(dir_message(listing).dump(),
            R"({"type":"dir","req":7,"path":"C:\\","entries":[{"name":"docs","is_dir":true,"size":0,"modified":null},)"
            R"({"name":"a.txt","is_dir":false,"size":3,"modified":1700000000}],"error":null})");
  listing.error = "sin permiso";
  listing.entries.clear();
  EXPECT_EQ(dir_message(listing)["error"], "sin permiso");
}

// The type key goes ahead of the event's own keys, which keep their order.
TEST(ChannelMessages, FileMessagesAreTheEventWithTheirType) {
  EXPECT_EQ(file_message({fe::Progress{1, 2, 3}}).dump(), R"({"type":"file","kind":"progress","id":3,"done":1,"total":2})");
  EXPECT_EQ(closed_message({"adiós"}).dump(), R"({"type":"closed","reason":"adiós"})");
  EXPECT_EQ(chat_message({"hola"}).dump(), R"({"type":"chat","text":"hola"})");
}

}  // namespace
}  // namespace tervalo::app
