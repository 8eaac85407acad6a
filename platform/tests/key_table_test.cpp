/*
 * Checks the table that maps key code strings to Linux, Mac and Windows key numbers. One test
 * walks all rows for duplicates and range, and the others look up chosen rows with key_for_code
 * and compare them with the kernel header's constants or literal numbers.
 */
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <set>
#include <string>

#include "tervalo/platform/key_table.hpp"

namespace tervalo::platform {
namespace {

TEST(KeyTable, HoldsEveryKeyOnceWithALinuxCode) {
  const auto rows = key_table();
  EXPECT_EQ(rows.size(), 119U);
  std::set<std::string_view> codes;
  std::set<std::uint16_t> linux_codes;
  for (const auto& row : rows) {
    // insert reports false in second when the value is already in the set, which exposes a
    // duplicate row.
    EXPECT_TRUE(codes.insert(row.code).second) << row.code;
    // Ends the test on an empty value, since the lines below dereference it.
    ASSERT_TRUE(row.mapping.linux_code.has_value()) << row.code;
    EXPECT_TRUE(linux_codes.insert(*row.mapping.linux_code).second) << row.code;
    // The X keycode is the evdev number + 8 and must fit the core protocol's byte.
    EXPECT_LE(*row.mapping.linux_code + 8, 255) << row.code;
  }
}

// An empty mac means the key has no Mac code, which is not the same as 0: KeyA has the code 0.
struct Spot {
  const char* code;
  std::uint16_t linux_code;
  std::optional<std::uint16_t> mac;
};

TEST(KeyTable, SpotRowsCarryTheirLinuxAndMacCodes) {
  const Spot spots[] = {
      {"KeyA", KEY_A, 0},          {"KeyQ", KEY_Q, 12},          {"Digit0", KEY_0, 29},
      {"AltRight", KEY_RIGHTALT, 61}, {"MetaLeft", KEY_LEFTMETA, 55}, {"ContextMenu", KEY_COMPOSE, 110},
      {"Home", KEY_HOME, 115},     {"NumpadEnter", KEY_KPENTER, 76}, {"NumpadEqual", KEY_KPEQUAL, 81},
      {"IntlYen", KEY_YEN, 93},    {"IntlRo", KEY_RO, 94},        {"F13", KEY_F13, 105},
      {"F20", KEY_F20, 90},        {"AudioVolumeMute", KEY_MUTE, 74}, {"PrintScreen", KEY_SYSRQ, std::nullopt},
      {"ScrollLock", KEY_SCROLLLOCK, std::nullopt}, {"Pause", KEY_PAUSE, std::nullopt},
      {"IntlBackslash", KEY_102ND, 10}, {"Backquote", KEY_GRAVE, 50}, {"NumpadDecimal", KEY_KPDOT, 65},
  };
  for (const auto& s : spots) {
    auto m = key_for_code(s.code);
    ASSERT_TRUE(m) << s.code;
    // An empty optional never equals a number, so a row without a Linux code fails here too.
    EXPECT_EQ(m->linux_code, s.linux_code) << s.code;
    EXPECT_EQ(m->mac_code, s.mac) << s.code;
  }
  // The evdev numbers themselves, as the kernel header defines them.
  EXPECT_EQ(*key_for_code("KeyA")->linux_code, 30);
  EXPECT_EQ(*key_for_code("F20")->linux_code, 190);
  EXPECT_EQ(*key_for_code("Pause")->linux_code, 119);
}

TEST(KeyTable, WindowsColumnsOfTheTellingRows) {
  auto pause = key_for_code("Pause");
  EXPECT_EQ(pause->windows_mode, WindowsMode::VirtualKey);
  EXPECT_EQ(pause->virtual_key, 0x13);
  EXPECT_FALSE(pause->extended);
  auto up = key_for_code("AudioVolumeUp");
  EXPECT_EQ(up->windows_mode, WindowsMode::VirtualKey);
  EXPECT_EQ(up->virtual_key, 0xAF);
  // The main Enter key shares scan code 0x1C, so the extended flag is what tells the keypad's key
  // apart.
  auto enter = key_for_code("NumpadEnter");
  EXPECT_EQ(enter->windows_mode, WindowsMode::ScanCode);
  EXPECT_EQ(enter->scan_code, 0x1C);
  EXPECT_TRUE(enter->extended);
  EXPECT_EQ(key_for_code("NumLock")->scan_code, 0x45);
  EXPECT_FALSE(key_for_code("NumLock")->extended);
}

TEST(KeyTable, UnknownCodesHaveNoRow) {
  // Lookup is exact: other case, a trailing space and an empty string all miss. F21 lies one past
  // F20, which has a row.
  for (const char* code : {"F21", "keya", "KEYA", "", "KeyA ", "Fn", "Lang1"}) {
    EXPECT_FALSE(key_for_code(code).has_value()) << code;
  }
}

}  // namespace
}  // namespace tervalo::platform
