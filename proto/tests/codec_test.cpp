/*
 * Pins down the wire format of Writer and Reader byte by byte. One table compares written values
 * with expected hex, another feeds hand-made input to the reader and checks which error comes
 * back, and the remaining tests cover round trips, list order and the limit on memory reserved for
 * lists. An expected string that has to change here means the format has changed for existing
 * peers.
 */
#include "tervalo/proto/codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "hex_util.hpp"

namespace tervalo::proto {
namespace {

using testing::from_hex;
using testing::spaced_hex;

// Runs the callback on a fresh Writer and returns the bytes as spaced hex, so a failed comparison
// prints both sides in readable form.
template <class F>
std::string written(F&& write) {
  Bytes out;
  Writer w(out);
  write(w);
  return spaced_hex(out);
}

// Varints carry seven bits per byte, lowest first, with the top bit meaning that more follows: 300
// is 2 * 128 + 44, so 44 with the top bit set gives AC, then 02. Zigzag maps 0, -1, 1, -2 to 0, 1,
// 2, 3, which keeps small negative numbers short.
TEST(Codec, IntegersUseShortestVarintAndZigzag) {
  struct Case {
    // std::function lets lambdas of different types share one array.
    std::function<void(Writer&)> write;
    const char* expected;
  };
  const Case cases[] = {
      {[](Writer& w) { w.u32(0); }, "00"},
      {[](Writer& w) { w.u32(127); }, "7F"},
      {[](Writer& w) { w.u32(300); }, "AC 02"},
      {[](Writer& w) { w.u32(4294967295U); }, "FF FF FF FF 0F"},
      {[](Writer& w) { w.u64(std::numeric_limits<std::uint64_t>::max()); }, "FF FF FF FF FF FF FF FF FF 01"},
      {[](Writer& w) { w.i32(0); }, "00"},
      {[](Writer& w) { w.i32(-1); }, "01"},
      {[](Writer& w) { w.i32(1); }, "02"},
      {[](Writer& w) { w.i32(-2); }, "03"},
      {[](Writer& w) { w.i32(std::numeric_limits<std::int32_t>::min()); }, "FF FF FF FF 0F"},
      {[](Writer& w) { w.i32(std::numeric_limits<std::int32_t>::max()); }, "FE FF FF FF 0F"},
      {[](Writer& w) { w.i64(-1); }, "01"},
      {[](Writer& w) { w.i64(std::numeric_limits<std::int64_t>::min()); }, "FF FF FF FF FF FF FF FF FF 01"},
      {[](Writer& w) { w.f32(1.0F); }, "00 00 80 3F"},
      {[](Writer& w) { w.boolean(true); }, "01"},
      {[](Writer& w) { w.text("hé"); }, "03 68 C3 A9"},
      {[](Writer& w) {
         // A length of 2, then the raw bytes.
         w.bytes(Bytes{1, 2});
       },
       "02 01 02"},
      {[](Writer& w) { w.optional(std::optional<int>{}, [](int) {}); }, "00"},
      {[&](Writer& w) { w.optional(std::optional<std::uint32_t>{300}, [&](std::uint32_t v) { w.u32(v); }); },
       "01 AC 02"},
      {[&](Writer& w) {
         // A count of 2, then zigzag -1 as 01 and 1 as 02. These are the same bytes as the byte
         // string above: the format carries no types, so a reader must know what to expect.
         w.list(std::vector<std::int32_t>{-1, 1}, [&](std::int32_t v) { w.i32(v); });
       },
       "02 01 02"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(written(cases[i].write), cases[i].expected) << "case " << i;
}

// Values are read back in the order they were written, as nothing in the bytes marks where one
// ends and the next begins.
TEST(Codec, ReadsBackWrittenExtremes) {
  Bytes out;
  Writer w(out);
  w.u32(std::numeric_limits<std::uint32_t>::max());
  // Bit 63 falls into the tenth varint byte, the longest form a 64-bit value can need.
  w.u64(std::uint64_t{1} << 63);
  w.i32(std::numeric_limits<std::int32_t>::min());
  w.i64(std::numeric_limits<std::int64_t>::min());
  w.i64(std::numeric_limits<std::int64_t>::max());
  w.f32(-0.0F);
  w.text("");
  Reader r(out);
  EXPECT_EQ(r.u32().value(), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(r.u64().value(), std::uint64_t{1} << 63);
  EXPECT_EQ(r.i32().value(), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(r.i64().value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(r.i64().value(), std::numeric_limits<std::int64_t>::max());
  // Negative zero compares equal to zero, so the sign bit has to be checked separately.
  const float z = r.f32().value();
  EXPECT_TRUE(z == 0.0F && std::signbit(z));
  EXPECT_EQ(r.text().value(), "");
  EXPECT_EQ(r.remaining(), 0U);
}

// Names the read to perform, so the refusal cases can be plain data. Enum3 stands for an
// enumeration with three variants, indexes 0 to 2.
enum class Kind { U32, U64, I32, Bool, Text, Bytes, OptionalU8, ListU8, Enum3 };

// Reads one value of `kind`, keeping only success or the refusal.
std::expected<void, CodecError> read_one(Kind kind, const Bytes& input) {
  Reader r(input);
  // Generic because each read returns a different value type; it reduces them all to one result
  // type that the table can compare.
  auto drop = [](auto result) -> std::expected<void, CodecError> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  switch (kind) {
    case Kind::U32:
      return drop(r.u32());
    case Kind::U64:
      return drop(r.u64());
    case Kind::I32:
      return drop(r.i32());
    case Kind::Bool:
      return drop(r.boolean());
    case Kind::Text:
      return drop(r.text());
    case Kind::Bytes:
      return drop(r.bytes());
    case Kind::OptionalU8:
      return drop(r.optional<std::uint8_t>([&] { return r.u8(); }));
    case Kind::ListU8:
      return drop(r.list<std::uint8_t>([&] { return r.u8(); }));
    case Kind::Enum3:
      return drop(r.enumeration(3));
  }
  return {};
}

// Covers inputs that must be refused, with the exact error, next to close neighbours that must be
// accepted, so a limit that moves by one in either direction shows up.
TEST(Codec, ReaderRefusals) {
  struct Case {
    Kind kind;
    const char* input;
    std::optional<CodecError> error;  // nullopt: accepted
  };
  // The fifth byte of a 32-bit varint has room for bits 28 to 31, so 0F is the largest last byte
  // and 10 overflows. In a 64-bit varint the tenth byte holds bit 63 alone, so 01 passes and 02
  // overflows. Signed values obey the same limits, since zigzag is applied on top of the varint.
  const Case cases[] = {
      {Kind::U32, "", CodecError::InputEnded},
      {Kind::U32, "AC", CodecError::InputEnded},
      {Kind::U32, "FF FF FF FF 0F", std::nullopt},
      {Kind::U32, "FF FF FF FF 10", CodecError::VarintOverflow},
      {Kind::U32, "80 80 80 80 80", CodecError::VarintOverflow},
      {Kind::U32, "80 00", std::nullopt},  // non-shortest forms are read
      {Kind::U64, "FF FF FF FF FF FF FF FF FF 01", std::nullopt},
      {Kind::U64, "80 80 80 80 80 80 80 80 80 02", CodecError::VarintOverflow},
      {Kind::U64, "80 80 80 80 80 80 80 80 80 80", CodecError::VarintOverflow},
      {Kind::I32, "FF FF FF FF 1F", CodecError::VarintOverflow},
      {Kind::Bool, "02", CodecError::InvalidBool},
      {Kind::Bool, "FF", CodecError::InvalidBool},
      {Kind::Bool, "", CodecError::InputEnded},
      {Kind::OptionalU8, "02", CodecError::InvalidOptionTag},
      {Kind::OptionalU8, "01", CodecError::InputEnded},
      {Kind::OptionalU8, "00", std::nullopt},
      {Kind::Text, "02 C3 28", CodecError::InvalidUtf8},
      {Kind::Text, "02 C0 80", CodecError::InvalidUtf8},        // overlong
      {Kind::Text, "03 ED A0 80", CodecError::InvalidUtf8},     // surrogate
      {Kind::Text, "04 F4 90 80 80", CodecError::InvalidUtf8},  // above U+10FFFF
      {Kind::Text, "01 80", CodecError::InvalidUtf8},
      {Kind::Text, "04 F0 9F 99 82", std::nullopt},
      {Kind::Text, "05 41 42", CodecError::InputEnded},
      {Kind::Bytes, "03 01 02", CodecError::InputEnded},
      {Kind::Bytes, "00", std::nullopt},
      // 2^40 bytes announced with ten left: refused before any allocation.
      {Kind::Bytes, "80 80 80 80 80 20 00 00 00 00 00 00 00 00 00 00", CodecError::InputEnded},
      {Kind::ListU8, "03 01 02", CodecError::InputEnded},
      {Kind::ListU8, "FF FF FF FF FF FF FF FF FF 01 07", CodecError::InputEnded},
      {Kind::Enum3, "02", std::nullopt},
      {Kind::Enum3, "03", CodecError::UnknownVariant},
      {Kind::Enum3, "80 01", CodecError::UnknownVariant},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto result = read_one(cases[i].kind, from_hex(cases[i].input));
    if (cases[i].error) {
      // ASSERT and not EXPECT: calling error() on a result that holds a value is undefined, so the
      // test has to stop here.
      ASSERT_FALSE(result.has_value()) << "case " << i << ": " << cases[i].input;
      EXPECT_EQ(result.error(), *cases[i].error) << "case " << i << ": " << cases[i].input;
    } else {
      EXPECT_TRUE(result.has_value()) << "case " << i << ": " << cases[i].input;
    }
  }
}

// reserve_ahead takes an announced element count and the size of one element in memory, and
// returns how many elements to reserve. A hostile or damaged count must not be able to trigger a
// huge allocation.
TEST(Codec, ListReservationIsCappedAndNoneForImpossibleCounts) {
  const Bytes payload(100);
  Reader r(payload);
  EXPECT_EQ(r.reserve_ahead(1000, 1), 0U);  // more elements than bytes left
  // A count equal to the bytes left is still possible. In the next check 100 elements of 64 bytes
  // need 6400 bytes, which stays under the cap, so the full count is returned.
  EXPECT_EQ(r.reserve_ahead(100, 1), 100U);
  EXPECT_EQ(r.reserve_ahead(100, 64), 100U);

  // Large enough for the count to be plausible, so that the cap is what limits the result. The cap
  // is in bytes: elements of 64 bytes get a 64th of the count allowed for single bytes.
  const Bytes big(4 << 20);
  Reader rb(big);
  EXPECT_EQ(rb.reserve_ahead(4 << 20, 1), Reader::RESERVE_CAP_BYTES);
  EXPECT_EQ(rb.reserve_ahead(4 << 20, 64), Reader::RESERVE_CAP_BYTES / 64);
}

TEST(Codec, ListReadsElementsInOrder) {
  // The count of 3 covers 01 02 03; the trailing FF belongs to whatever comes next, and the list
  // must leave it unread.
  const Bytes input = from_hex("03 01 02 03 FF");
  Reader r(input);
  auto items = r.list<std::uint8_t>([&] { return r.u8(); });
  ASSERT_TRUE(items.has_value());
  // The extra parentheses keep the commas inside the braces from being taken as separators between
  // macro arguments.
  EXPECT_EQ(*items, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(r.remaining(), 1U);
}

}  // namespace
}  // namespace tervalo::proto
