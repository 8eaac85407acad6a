/*
 * Feeds hand-made data to the functions that build the display list, work out the scale, read a
 * monitor name from an EDID block and turn a URI list into paths. No X server is started, so each
 * result depends only on its arguments. The cases fix the fallback rules: which name wins, when
 * the first display is made primary, and which input is dropped instead of decoded.
 */
#include <gtest/gtest.h>

#include <array>

#include "tervalo/platform/x11/display_list.hpp"
#include "tervalo/platform/x11/uri_list.hpp"

namespace tervalo::platform::x11 {
namespace {

// Only the names, x and the primary flag vary between cases. The size is fixed, and y keeps
// whatever default MonitorFacts gives it.
MonitorFacts monitor(std::optional<std::string> edid, std::optional<std::string> own, std::optional<std::string> output,
                     std::int32_t x = 0, bool primary = false) {
  MonitorFacts m;
  m.edid_name = std::move(edid);
  m.monitor_name = std::move(own);
  m.output_name = std::move(output);
  m.x = x;
  m.width = 1920;
  m.height = 1080;
  m.primary = primary;
  return m;
}

TEST(DisplayList, NamesComeFromTheFirstSourceThatAnswers) {
  struct Case {
    MonitorFacts facts;
    std::string expected;
  };
  const Case cases[] = {
      {monitor("DELL U2720Q", "DP-1", "DP-1"), "DELL U2720Q"},
      {monitor(std::nullopt, "Izquierda", "HDMI-1"), "Izquierda"},
      {monitor(std::nullopt, std::nullopt, "HDMI-1"), "HDMI-1"},
      {monitor(std::nullopt, std::nullopt, std::nullopt), "Pantalla 1"},
      {monitor(std::nullopt, "   ", "HDMI-1"), "Pantalla 1"},             // blank is replaced, not skipped
      {monitor(std::nullopt, "\t\u3000\u00a0", std::nullopt), "Pantalla 1"},  // Unicode white space
      {monitor(std::nullopt, "  Sala A", std::nullopt), "  Sala A"},        // kept untrimmed
      {monitor("", "DP-1", std::nullopt), "Pantalla 1"},
  };
  for (const auto& c : cases) {
    // Each case is a list of one, so the index must be 0 and the fallback name must carry the
    // number 1. The facts are not marked primary, yet the result must be.
    const std::array one{c.facts};
    auto list = build_display_list(one, 1.0F);
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].name, c.expected);
    EXPECT_EQ(list[0].index, 0);
    EXPECT_TRUE(list[0].primary);
  }
}

TEST(DisplayList, FirstBecomesPrimaryOnlyWhenNoneIs) {
  const std::array none{monitor(std::nullopt, "A", std::nullopt, 0), monitor(std::nullopt, " ", std::nullopt, -1920)};
  auto list = build_display_list(none, 1.5F);
  ASSERT_EQ(list.size(), 2U);
  EXPECT_TRUE(list[0].primary);
  EXPECT_FALSE(list[1].primary);
  // The fallback number is the position plus one: the blank name sits at index 1 and becomes
  // "Pantalla 2", although it is the first one without a usable name.
  EXPECT_EQ(list[1].name, "Pantalla 2");
  EXPECT_EQ(list[1].index, 1);
  EXPECT_EQ(list[1].x, -1920);
  EXPECT_FLOAT_EQ(list[1].scale, 1.5F);

  const std::array second{monitor(std::nullopt, "A", std::nullopt), monitor(std::nullopt, "B", std::nullopt, 1920, true)};
  list = build_display_list(second, 1.0F);
  EXPECT_FALSE(list[0].primary);
  EXPECT_TRUE(list[1].primary);
}

TEST(DisplayList, ScaleIsTheScreenDpiOverNinetySix) {
  EXPECT_FLOAT_EQ(scale_for_screen(1920, 508), 1.0F);   // 96 dpi
  // 1920 * 25.4 / 339 is about 143.86, which rounds to 144 and gives 1.5. Without the rounding the
  // scale would be about 1.4985 and the comparison would fail.
  EXPECT_FLOAT_EQ(scale_for_screen(1920, 339), 1.5F);   // 143.9 dpi, a whole 144
  EXPECT_FLOAT_EQ(scale_for_screen(3840, 508), 2.0F);
  EXPECT_FLOAT_EQ(scale_for_screen(1920, 0), 1.0F);     // no physical size
}

TEST(DisplayList, EdidMonitorNameDescriptor) {
  std::array<std::uint8_t, 128> edid{};
  const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(std::begin(header), std::end(header), edid.begin());
  EXPECT_FALSE(edid_monitor_name(edid));  // no name descriptor
  // Second descriptor: the name, ended by 0x0A and padded with spaces.
  const std::uint8_t name[] = {0, 0, 0, 0xFC, 0, 'L', 'G', ' ', 'U', 'L', 'T', 'R', 'A', 0x0A, ' ', ' ', ' ', ' '};
  // The 18-byte descriptors of an EDID block start at byte 54, so the second one is at 54 + 18 =
  // 72.
  std::copy(std::begin(name), std::end(name), edid.begin() + 72);
  EXPECT_EQ(edid_monitor_name(edid), std::optional<std::string>("LG ULTRA"));
  // Breaks the fixed header and leaves the name descriptor intact, so the header check alone must
  // reject the block.
  edid[1] = 0;
  EXPECT_FALSE(edid_monitor_name(edid));  // not an EDID block
  EXPECT_FALSE(edid_monitor_name(std::span<const std::uint8_t>(edid.data(), 64)));
}

TEST(UriList, LocalPathsDecodedInOrder) {
  const std::string list =
      "# copied\r\n"
      "file:///home/ana/informe%20final.pdf\r\n"
      "file://localhost/tmp/%C3%B1and%C3%BA.txt\r\n"
      "https://example.com/x\r\n"
      "file://otra-maquina/tmp/x\r\n"
      "file:///tmp/nul%00byte\r\n"
      "file:///tmp/100%\n"
      "\n"
      "file:///tmp/%zz";
  // Nine lines give four paths. The comment, the https URI, the foreign host, the path with a
  // decoded NUL and the blank line are dropped. A percent sign without two hex digits after it
  // stays literal. Lines may end in CRLF, LF or nothing.
  EXPECT_EQ(paths_from_uri_list(list),
            (std::vector<std::string>{"/home/ana/informe final.pdf", "/tmp/ñandú.txt", "/tmp/100%", "/tmp/%zz"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

}  // namespace
}  // namespace tervalo::platform::x11
