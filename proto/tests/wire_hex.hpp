/*
 * Converts test byte tables both ways: to_hex writes upper-case pairs split by single spaces, and
 * hex reads them back, in either case and with any spacing.
 */
#pragma once

// Hex text <-> bytes for readable byte tables in tests ("04 AC 02").

#include <fmt/format.h>

#include <cctype>
#include <string>
#include <string_view>

#include "tervalo/proto/bytes.hpp"

namespace tervalo::proto::testing {

inline Bytes hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    // For "AC", 'A' gives 10 and 'C' gives 12, stored as 10 * 16 + 12 = 172.
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string to_hex(const Bytes& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    fmt::format_to(std::back_inserter(out), "{}{:02X}", i ? " " : "", bytes[i]);
  return out;
}

}  // namespace tervalo::proto::testing
