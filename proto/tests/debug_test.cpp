/*
 * Pins down the exact text that protocol values are turned into for debugging, and what is left
 * out of it. A table compares whole strings for messages, nested structures and enums, and a
 * separate test covers floats through the scale field of DisplayInfo. The last two tests run the
 * shared sample input events through both debug_string and input_log_string and check that key
 * codes and typed text do not appear in log lines or in session messages.
 */
#include "tervalo/proto/debug.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "message_samples.hpp"

namespace tervalo::proto {
namespace {

// An alternative without fields prints as its bare name, one with named fields as Name { field:
// value }, and one that wraps another value as Name(value). That is why HostInfo appears twice in
// its line: once for the message and once for the structure inside it.
TEST(DebugString, StructuredForms) {
  using namespace session;
  struct Case {
    std::string actual;
    const char* expected;
  };
  const Case cases[] = {
      {debug_string(SessionMsg{Accepted{}}), "Accepted"},
      {debug_string(SessionMsg{FrameAck{300}}), "FrameAck { seq: 300 }"},
      {debug_string(SessionMsg{SetQuality{20, 70}}), "SetQuality { fps: 20, jpeg_quality: 70 }"},
      {debug_string(SessionMsg{Bye{"se acabó \"hoy\"\n\\"}}), R"(Bye { reason: "se acabó \"hoy\"\n\\" })"},
      {debug_string(SessionMsg{Chat{std::string("a\tb\x01\x7F\0c", 7)}}), R"(Chat { text: "a\tb\u{1}\u{7f}\0c" })"},
      {debug_string(SessionMsg{FileDone{3, Bytes{1, 2}}}), "FileDone { id: 3, sha256: [1, 2] }"},
      {debug_string(SessionMsg{FileChunk{3, 0, {}}}), "FileChunk { id: 3, offset: 0, data: [] }"},
      {debug_string(SessionMsg{DirListing{1, "/", {DirEntry{"a", false, 5, 7}}, std::nullopt}}),
       R"(DirListing { req: 1, path: "/", entries: [DirEntry { name: "a", is_dir: false, size: 5, modified: Some(7) }], error: None })"},
      {debug_string(SessionMsg{DirListing{1, "/", {}, "no"}}),
       R"(DirListing { req: 1, path: "/", entries: [], error: Some("no") })"},
      {debug_string(SessionMsg{session::HostInfo{proto::HostInfo{
           "pc", "Linux", {DisplayInfo{0, "DP-1", -10, 0, 1920, 1080, 1.0F, true}}, 0, {true, true, false}}}}),
       R"(HostInfo(HostInfo { hostname: "pc", os: "Linux", displays: [DisplayInfo { index: 0, name: "DP-1", x: -10, y: 0, width: 1920, height: 1080, scale: 1.0, primary: true }], current_display: 0, permissions: Permissions { input: true, clipboard: true, files: false } }))"},
      {debug_string(SessionMsg{Frame{VideoFrame{2, 1, 64, 32, false, {Tile{0, 0, 64, 32, Bytes{255}}}}}}),
       "Frame(VideoFrame { seq: 2, display: 1, width: 64, height: 32, keyframe: false, tiles: [Tile { x: 0, y: 0, w: "
       "64, h: 32, jpeg: [255] }] })"},
      {debug_string(SessionMsg{Input{input::MouseMove{1, -2}}}), "Input(MouseMove { x: 1, y: -2 })"},
      {debug_string(SessionMsg{Input{input::ReleaseAll{}}}), "Input(ReleaseAll)"},
      {debug_string(InputEvent{input::MouseButton{MouseButtonKind::Back, true}}),
       "MouseButton { button: Back, down: true }"},
      {debug_string(InputEvent{input::Key{"KeyA", false}}), R"(Key { code: "KeyA", down: false })"},
      {debug_string(ClientMsg{client::Connect{3, 123456789, std::nullopt}}),
       "Connect { version: 3, target: 123456789, access_key: None }"},
      {debug_string(ClientMsg{client::Ping{}}), "Ping"},
      {debug_string(ServerMsg{server::Error{ServerErrorCode::IdInUse, "ocupado"}}),
       R"(Error { code: IdInUse, message: "ocupado" })"},
      {debug_string(ServerMsg{server::Registered{std::numeric_limits<std::uint64_t>::max()}}),
       "Registered { id: 18446744073709551615 }"},
      {debug_string(Handshake{handshake::ClientHello{3, AuthKind::PermanentPassword, "v", Bytes{0, 9}}}),
       R"(ClientHello { version: 3, auth: PermanentPassword, viewer_name: "v", spake: [0, 9] })"},
      {debug_string(Handshake{handshake::AuthFailed{AuthFailReason::NotAllowed}}), "AuthFailed { reason: NotAllowed }"},
      {debug_string(DisplayInfo{0, "", 0, 0, 0, 0, 1.25F, false}),
       R"(DisplayInfo { index: 0, name: "", x: 0, y: 0, width: 0, height: 0, scale: 1.25, primary: false })"},
      {debug_string(DisplayInfo{0, "", 0, 0, 0, 0, 0.1F, false}),
       R"(DisplayInfo { index: 0, name: "", x: 0, y: 0, width: 0, height: 0, scale: 0.1, primary: false })"},
      {debug_string(Permissions{false, true, false}), "Permissions { input: false, clipboard: true, files: false }"},
      {debug_string(Tile{1, 2, 3, 4, {}}), "Tile { x: 1, y: 2, w: 3, h: 4, jpeg: [] }"},
      {debug_string(DirEntry{"d", true, 0, std::nullopt}),
       R"(DirEntry { name: "d", is_dir: true, size: 0, modified: None })"},
      {debug_string(MouseButtonKind::Forward), "Forward"},
      {debug_string(AuthKind::Approval), "Approval"},
      {debug_string(AuthFailReason::WrongPassword), "WrongPassword"},
      {debug_string(ServerErrorCode::Busy), "Busy"},
  };
  // The strings were all built with the table, so the zero-based index is what leads from a
  // failure back to its row.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
}

// The shortest form for 1.1F is "1.1", although the stored float is not exactly 1.1. Whole numbers
// keep one decimal, as in "1.0", so they still read as floats.
TEST(DebugString, FloatsUseTheShortestFormThatReadsBack) {
  // Cuts the number out of a complete DisplayInfo line: it skips the 7 characters of "scale: " and
  // stops at the comma before the next field. The form therefore needs a field after scale and no
  // comma inside the number.
  auto scale = [](float f) {
    const std::string s = debug_string(DisplayInfo{0, "", 0, 0, 0, 0, f, false});
    const auto from = s.find("scale: ") + 7;
    return s.substr(from, s.find(',', from) - from);
  };
  EXPECT_EQ(scale(1.5F), "1.5");
  EXPECT_EQ(scale(1.0F), "1.0");
  EXPECT_EQ(scale(-2.0F), "-2.0");
  EXPECT_EQ(scale(1.1F), "1.1");
  // Only the value is compared here, so the notation chosen for the largest float is left open.
  EXPECT_EQ(std::stof(scale(3.4028235e38F)), 3.4028235e38F);
  // NaN is unequal to itself, so it can be checked only by its text.
  EXPECT_EQ(scale(std::numeric_limits<float>::quiet_NaN()), "NaN");
  EXPECT_EQ(scale(-std::numeric_limits<float>::infinity()), "-inf");
}

// Key and Text events are cut down to their bare names, which hides even whether a key went down
// or up. Other events, such as mouse moves, keep the full debug form.
TEST(DebugString, InputLogLinesNeverShowKeysOrText) {
  for (const InputEvent& event : samples::input_events()) {
    const std::string line = input_log_string(event);
    if (std::holds_alternative<input::Key>(event)) {
      EXPECT_EQ(line, "Key");
    } else if (std::holds_alternative<input::Text>(event)) {
      EXPECT_EQ(line, "Text");
    } else {
      EXPECT_EQ(line, debug_string(event));
    }
  }
  // These two use fixed values, so the check for leaked content does not depend on what the
  // samples contain.
  EXPECT_EQ(input_log_string(input::Key{"KeyP", true}).find("KeyP"), std::string::npos);
  EXPECT_EQ(input_log_string(input::Text{"contraseña"}).find("contraseña"), std::string::npos);
}

// A bare InputEvent passed to debug_string does show its key code, as the table above expects.
// Inside a SessionMsg the same event must go through the reduced form, so printing whole session
// messages does not reveal typing.
TEST(DebugString, InputMessagesNeverShowKeysOrText) {
  for (const InputEvent& event : samples::input_events()) {
    EXPECT_EQ(debug_string(SessionMsg{session::Input{event}}), "Input(" + input_log_string(event) + ")");
  }
  EXPECT_EQ(debug_string(SessionMsg{session::Input{input::Text{"contraseña"}}}), "Input(Text)");
}

}  // namespace
}  // namespace tervalo::proto
