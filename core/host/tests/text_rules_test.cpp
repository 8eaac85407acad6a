/*
 * Checks two text rules: cutting UTF-8 by characters and cleaning up the access key setting.
 */
#include <string>

#include <gtest/gtest.h>

#include "tervalo/core/host_config.hpp"
#include "tervalo/core/utf8_prefix.hpp"

namespace tervalo::core {
namespace {

TEST(Utf8Prefix, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  std::string hundred(100, 'x');
  std::string multi;
  for (int i = 0; i < 64; ++i) multi += "\xC3\xB1";  // ñ
  // 64 two-byte characters take 128 bytes and still fit a limit of 64; counting bytes would keep
  // only 32. The four-byte emoji likewise counts as one.
  const Case cases[] = {
      {hundred, 64, std::string(64, 'x')},
      {multi, 64, multi},
      {multi + "a", 64, multi},
      {"\xF0\x9F\x98\x80" "ab", 1, "\xF0\x9F\x98\x80"},
      {"", 4, ""},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.max), c.expected) << c.text;
}

TEST(HostConfig, AccessKeyIsTrimmedAndBlankIsAbsent) {
  EXPECT_EQ(access_key_from_setting("   "), std::nullopt);
  EXPECT_EQ(access_key_from_setting(""), std::nullopt);
  EXPECT_EQ(access_key_from_setting("  key1 \t"), "key1");
  // Only the ends are trimmed; inner spaces survive.
  EXPECT_EQ(access_key_from_setting("a b"), "a b");
}

}  // namespace
}  // namespace tervalo::core
