#pragma once

// The compact binary encoding shared by every message family: LEB128 varints, zigzag for signed
// integers, little-endian f32, length-prefixed texts and byte strings, tagged optionals, counted
// lists and enumerations as their variant index.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tervalo/proto/bytes.hpp"
#include "tervalo/proto/wire_error.hpp"

namespace tervalo::proto {

constexpr std::uint32_t zigzag32(std::int32_t v) {
  return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}
constexpr std::uint64_t zigzag64(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
// Bytes of the shortest varint form of `v` (1 to 10).
constexpr std::size_t varint_len(std::uint64_t v) {
  std::size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

// A byte string left out of an encoding: its bytes, and where they belong in the whole encoding.
struct LeftOutBytes {
  std::size_t at = 0;
  std::span<const std::uint8_t> bytes;
};

// Appends encoded values to a byte buffer; cannot fail.
class Writer {
 public:
  // Byte strings at least this long are worth leaving out rather than copying.
  static constexpr std::size_t LEAVE_OUT_MIN = 4096;

  explicit Writer(Bytes& out) : out_(out) {}
  // Byte strings of LEAVE_OUT_MIN bytes or more are not copied: `out` gets their length only and
  // `left_out` the rest, in order.
  Writer(Bytes& out, std::vector<LeftOutBytes>& left_out) : out_(out), left_out_(&left_out) {}

  void u8(std::uint8_t v) { out_.push_back(v); }
  void boolean(bool v) { out_.push_back(v ? 1 : 0); }
  void u32(std::uint32_t v) { u64(v); }
  void u64(std::uint64_t v);
  void i32(std::int32_t v) { u32(zigzag32(v)); }
  void i64(std::int64_t v) { u64(zigzag64(v)); }
  void f32(float v);
  void text(std::string_view v);
  void bytes(std::span<const std::uint8_t> v);
  void enumeration(std::uint32_t index) { u32(index); }

  template <class T, class Put>
  void optional(const std::optional<T>& v, Put&& put) {
    boolean(v.has_value());
    if (v) put(*v);
  }

  template <class T, class Put>
  void list(const std::vector<T>& v, Put&& put) {
    u64(v.size());
    for (const T& item : v) put(item);
  }

 private:
  Bytes& out_;
  std::vector<LeftOutBytes>* left_out_ = nullptr;
  std::size_t left_out_len_ = 0;
};

// A cursor over one payload. Every read either yields the value and advances, or yields the reason
// and leaves the reader unusable (callers stop at the first error).
class Reader {
 public:
  // Storage reserved ahead for a list is capped so that a hostile count never allocates much.
  static constexpr std::size_t RESERVE_CAP_BYTES = std::size_t{1} << 20;

  explicit Reader(std::span<const std::uint8_t> input) : input_(input) {}

  std::size_t remaining() const { return input_.size() - pos_; }

  std::expected<std::uint8_t, CodecError> u8();
  std::expected<bool, CodecError> boolean();
  std::expected<std::uint32_t, CodecError> u32();
  std::expected<std::uint64_t, CodecError> u64();
  std::expected<std::int32_t, CodecError> i32();
  std::expected<std::int64_t, CodecError> i64();
  std::expected<float, CodecError> f32();
  std::expected<std::string, CodecError> text();
  std::expected<Bytes, CodecError> bytes();
  // A variant index; UnknownVariant when it is not below `count`.
  std::expected<std::uint32_t, CodecError> enumeration(std::uint32_t count);

  // `get()` reads one T and returns std::expected<T, CodecError>.
  template <class T, class Get>
  std::expected<std::optional<T>, CodecError> optional(Get&& get) {
    auto tag = u8();
    if (!tag) return std::unexpected(tag.error());
    if (*tag == 0) return std::optional<T>{};
    if (*tag != 1) return std::unexpected(CodecError::InvalidOptionTag);
    auto value = get();
    if (!value) return std::unexpected(value.error());
    return std::optional<T>{std::move(*value)};
  }

  template <class T, class Get>
  std::expected<std::vector<T>, CodecError> list(Get&& get) {
    auto count = u64();
    if (!count) return std::unexpected(count.error());
    std::vector<T> items;
    items.reserve(reserve_ahead(*count, sizeof(T)));
    for (std::uint64_t i = 0; i < *count; ++i) {
      auto item = get();
      if (!item) return std::unexpected(item.error());
      items.push_back(std::move(*item));
    }
    return items;
  }

  // How many elements of `element_size` bytes to reserve for an announced `count`: none when the
  // count exceeds the bytes left (every element takes at least one byte), else at most the cap.
  std::size_t reserve_ahead(std::uint64_t count, std::size_t element_size) const;

 private:
  std::expected<std::span<const std::uint8_t>, CodecError> take_counted();

  std::span<const std::uint8_t> input_;
  std::size_t pos_ = 0;
};

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::span<const std::uint8_t> text);

}  // namespace tervalo::proto
