#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "tervalo/core/otp.hpp"

namespace tervalo::core {
namespace {

TEST(Otp, EightSymbolsOfTheAlphabetOnly) {
  std::set<char> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string otp = generate_otp();
    ASSERT_EQ(otp.size(), 8U);
    for (char c : otp) {
      ASSERT_NE(OTP_ALPHABET.find(c), std::string_view::npos) << otp;
      seen.insert(c);
    }
  }
  // 16000 draws reach every one of the 31 symbols.
  EXPECT_EQ(seen.size(), 31U);
  for (char banned : std::string_view("ilo01")) EXPECT_EQ(seen.count(banned), 0U);
}

TEST(Otp, DrawsInTheIncompleteStripeAreRefused) {
  // The high word of 31 * u picks the symbol; a low word at or above 31 * 2^59 is drawn again.
  const std::vector<std::uint64_t> draws = {
      0,                      // symbol 0, 'a'
      0xFFFFFFFFFFFFFFFFULL,  // low word 2^64 - 31: refused
      0x0800000000000000ULL,  // low word exactly 31 * 2^59: refused
      0x1884210842108421ULL,  // low word 31 * 2^59 - 1: accepted, symbol 2 ('c')
      0xF7BDEF7BDEF7BDF0ULL,  // high word 30 ('9'), low word 0x10
  };
  std::size_t next = 0;
  const auto draw = [&] { return next < draws.size() ? draws[next++] : (++next, std::uint64_t{0}); };
  EXPECT_EQ(generate_otp_from(draw), "ac9aaaaa");
  EXPECT_EQ(next, 10U);
}

}  // namespace
}  // namespace tervalo::core
