/*
 * Turns basic values into bytes and back: Writer appends to its output, while Reader moves a
 * position through its input. Integers are varints, signed ones are read as zigzag, floats take
 * four bytes, and strings carry their length in front. Reader's methods return the first error
 * they meet, and the position may already have moved by then, so reading cannot simply resume
 * after a failure.
 */
#include "tervalo/proto/codec.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace tervalo::proto {

namespace {

// Reads a LEB128 varint of at most `max_bytes` bytes; the last allowed byte may carry no more than
// `last_byte_max` (the bits that still fit the type, and no continuation).
std::expected<std::uint64_t, CodecError> read_varint(std::span<const std::uint8_t> input, std::size_t& pos,
                                                     int max_bytes, std::uint8_t last_byte_max) {
  std::uint64_t value = 0;
  for (int i = 0; i < max_bytes; ++i) {
    // Checked before every byte, so empty input and a varint cut off in the middle both end here.
    if (pos >= input.size()) return std::unexpected(CodecError::InputEnded);
    const std::uint8_t byte = input[pos++];
    // Must come before the shift: with five bytes for 32 bits, the first four give 28, leaving 4
    // for the last, hence 0x0F.
    if (i == max_bytes - 1 && byte > last_byte_max) return std::unexpected(CodecError::VarintOverflow);
    // Low groups come first: AC 02 gives 0x2C, then 2 << 7, so 44 + 256 = 300.
    value |= std::uint64_t{byte & 0x7FU} << (7 * i);
    if ((byte & 0x80U) == 0) return value;
  }
  return std::unexpected(CodecError::VarintOverflow);  // unreachable: the last byte has no continuation
}

}  // namespace

void Writer::u64(std::uint64_t v) {
  // Ten bytes suffice for any value, as 64 bits in groups of 7 need at most ten.
  std::array<std::uint8_t, 10> scratch{};
  std::size_t n = 0;
  // The test comes last so that 0 still writes one byte. For 300 the loop writes AC, with the
  // continuation bit, then 02.
  do {
    std::uint8_t byte = v & 0x7FU;
    v >>= 7;
    if (v != 0) byte |= 0x80U;
    scratch[n++] = byte;
  } while (v != 0);
  out_.insert(out_.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
}

void Writer::f32(float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  // Shifting sends the lowest byte first whatever the machine's own byte order; Reader::f32
  // rebuilds it the same way.
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

void Writer::text(std::string_view v) {
  u64(v.size());
  out_.insert(out_.end(), v.begin(), v.end());
}

void Writer::bytes(std::span<const std::uint8_t> v) {
  // The length is written even when the bytes are left out, so the pieces joined together equal
  // the ordinary encoding.
  u64(v.size());
  if (left_out_ != nullptr && v.size() >= LEAVE_OUT_MIN) {
    // The place counts earlier left-out bytes too. With 10 bytes in out_, a string of 5000 that is
    // left out gets place 10; after 3 more bytes in out_, the next gets 13 + 5000 = 5013.
    left_out_->push_back({out_.size() + left_out_len_, v});
    left_out_len_ += v.size();
    return;
  }
  out_.insert(out_.end(), v.begin(), v.end());
}

std::expected<std::uint8_t, CodecError> Reader::u8() {
  if (pos_ >= input_.size()) return std::unexpected(CodecError::InputEnded);
  return input_[pos_++];
}

std::expected<bool, CodecError> Reader::boolean() {
  auto byte = u8();
  if (!byte) return std::unexpected(byte.error());
  if (*byte > 1) return std::unexpected(CodecError::InvalidBool);
  return *byte == 1;
}

std::expected<std::uint32_t, CodecError> Reader::u32() {
  auto v = read_varint(input_, pos_, 5, 0x0F);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint32_t>(*v);
}

// Nine bytes give 63 bits, so the tenth may add only one: its limit is 0x01.
std::expected<std::uint64_t, CodecError> Reader::u64() { return read_varint(input_, pos_, 10, 0x01); }

std::expected<std::int32_t, CodecError> Reader::i32() {
  auto v = u32();
  if (!v) return std::unexpected(v.error());
  // Undoes zigzag: the low bit becomes a mask of all zeros or all ones. 4 gives 2; 3 gives 1 ^
  // 0xFFFFFFFF, which is -2.
  return static_cast<std::int32_t>((*v >> 1) ^ (~(*v & 1U) + 1U));
}

std::expected<std::int64_t, CodecError> Reader::i64() {
  auto v = u64();
  if (!v) return std::unexpected(v.error());
  return static_cast<std::int64_t>((*v >> 1) ^ (~(*v & 1U) + 1U));
}

std::expected<float, CodecError> Reader::f32() {
  // Checked once for all four bytes, so a short input consumes nothing and the loop can index
  // freely.
  if (remaining() < 4) return std::unexpected(CodecError::InputEnded);
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= std::uint32_t{input_[pos_++]} << (8 * i);
  return std::bit_cast<float>(bits);
}

std::expected<std::span<const std::uint8_t>, CodecError> Reader::take_counted() {
  auto length = u64();
  if (!length) return std::unexpected(length.error());
  // Compared as 64 bits before the cast to size_t, so a huge length cannot be truncated into a
  // small one or carry pos_ past the end.
  if (*length > remaining()) return std::unexpected(CodecError::InputEnded);
  const auto n = static_cast<std::size_t>(*length);
  // A view into the input, not a copy; text() and bytes() copy from it, so their results outlive
  // the input.
  auto out = input_.subspan(pos_, n);
  pos_ += n;
  return out;
}

std::expected<std::string, CodecError> Reader::text() {
  auto raw = take_counted();
  if (!raw) return std::unexpected(raw.error());
  if (!is_valid_utf8(*raw)) return std::unexpected(CodecError::InvalidUtf8);
  return std::string(raw->begin(), raw->end());
}

std::expected<Bytes, CodecError> Reader::bytes() {
  auto raw = take_counted();
  if (!raw) return std::unexpected(raw.error());
  return Bytes(raw->begin(), raw->end());
}

std::expected<std::uint32_t, CodecError> Reader::enumeration(std::uint32_t count) {
  auto index = u32();
  if (!index) return std::unexpected(index.error());
  // Valid indices run from 0 to count - 1, so the caller can convert the result to its enum or
  // variant.
  if (*index >= count) return std::unexpected(CodecError::UnknownVariant);
  return *index;
}

std::size_t Reader::reserve_ahead(std::uint64_t count, std::size_t element_size) const {
  // Only a hint for reserving memory: a count larger than the bytes left gives 0 here and is not
  // reported as an error.
  if (count > remaining()) return 0;
  // Caps the memory reserved on the word of a count in the input; the max keeps an element size of
  // 0 from dividing by zero.
  const std::size_t cap = RESERVE_CAP_BYTES / std::max<std::size_t>(element_size, 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, cap));
}

bool is_valid_utf8(std::span<const std::uint8_t> text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const std::uint8_t b = text[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint8_t lo = 0x80;
    // The lead byte may narrow this range below: E0 80 80 fails because 80 is under A0, though 80
    // is an ordinary continuation byte.
    std::uint8_t hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      // Catches stray continuation bytes, C0 and C1, which could only start overlong forms, and F5
      // upwards.
      return false;
    }
    // Rules out a sequence cut off at the end before its later bytes are read; i < n, so the
    // subtraction cannot wrap.
    if (n - i < len) return false;
    if (text[i + 1] < lo || text[i + 1] > hi) return false;
    // Starts at the third byte, as the second has had its stricter check; two-byte sequences skip
    // the loop.
    for (std::size_t k = 2; k < len; ++k) {
      if ((text[i + k] & 0xC0U) != 0x80U) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace tervalo::proto
