#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tervalo::core {

// Lower-case letters without i, l and o, and the digits 2 to 9.
inline constexpr std::string_view OTP_ALPHABET = "abcdefghjkmnpqrstuvwxyz23456789";
inline constexpr std::size_t OTP_LENGTH = 8;

// A fresh one-time password from the system's secure random source.
std::string generate_otp();

// The same construction over any source of 64-bit draws (tests feed it chosen values).
std::string generate_otp_from(const std::function<std::uint64_t()>& draw);

}  // namespace tervalo::core
