#include "tervalo/core/otp.hpp"

#include <array>
#include <cstring>

#include "tervalo/proto/crypto.hpp"

namespace tervalo::core {

namespace {
__extension__ using Wide = unsigned __int128;
}

std::string generate_otp_from(const std::function<std::uint64_t()>& draw) {
  static_assert(OTP_ALPHABET.size() == 31);
  // Multiply-and-take-the-high-word maps a draw onto 0..30; draws whose low word falls in the
  // last, incomplete stripe are refused so that every symbol is equally likely.
  constexpr std::uint64_t kRejectFrom = 0xF800000000000000ULL;
  std::string out;
  out.reserve(OTP_LENGTH);
  while (out.size() < OTP_LENGTH) {
    const Wide product = static_cast<Wide>(OTP_ALPHABET.size()) * draw();
    if (static_cast<std::uint64_t>(product) >= kRejectFrom) continue;
    out.push_back(OTP_ALPHABET[static_cast<std::size_t>(product >> 64)]);
  }
  return out;
}

std::string generate_otp() {
  return generate_otp_from([] {
    std::array<std::uint8_t, 8> bytes{};
    proto::crypto::random_bytes(bytes);
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data(), bytes.size());
    return value;
  });
}

}  // namespace tervalo::core
