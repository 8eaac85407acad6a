/*
 * Hex helpers for the tests, so that byte vectors can be written and compared as text. Malformed
 * text or a wrong length throws, which fails the test that holds the bad vector.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tervalo/proto/bytes.hpp"
#include "tervalo/proto/hex.hpp"

namespace tervalo::proto::testing {

// White space is ignored, so that vectors can be pasted in groups.
inline Bytes from_hex(std::string_view hex) {
  std::string digits;
  for (char c : hex)
    if (!std::isspace(static_cast<unsigned char>(c))) digits.push_back(c);
  auto bytes = bytes_from_hex(digits);
  if (!bytes) throw std::invalid_argument("bad hex text");
  return std::move(*bytes);
}

// The length must match exactly; nothing is padded or cut, so a mistyped key cannot pass as a
// shorter one.
template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view hex) {
  const Bytes b = from_hex(hex);
  if (b.size() != N) throw std::invalid_argument("hex of the wrong length");
  std::array<std::uint8_t, N> out;
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

// Uppercase and spaced, for readable byte tables: "04 AC 02".
inline std::string spaced_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out += to_hex(std::span(&b, 1));
  }
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace tervalo::proto::testing
