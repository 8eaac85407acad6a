#pragma once

// Values fixed when the program is built.

#include <cstdint>
#include <string_view>

namespace tervalo::app {

inline constexpr std::string_view PRODUCT_NAME = "TERVALO Remote";
inline constexpr std::string_view APP_IDENTIFIER = "com.tervaloinformatica.remote";
inline constexpr std::string_view APP_VERSION = "0.1.0";
inline constexpr std::uint64_t BUILD_NUMBER = 10;
// The update-signing public key as 64 hex digits; none in this build, so every update is refused.
inline constexpr std::string_view UPDATE_PUBLIC_KEY_HEX = "";

// The deployment's server address and access key for a fresh installation (build settings
// TERVALO_DEFAULT_SERVER and TERVALO_DEFAULT_ACCESS_KEY).
std::string_view default_server();
std::string_view default_access_key();

}  // namespace tervalo::app
