#pragma once

// Fixed texts mixed into the cryptography. Every installation that is to talk to another (and the
// server, for the registration label) must use these same values; they are not secrets. Their
// widths are part of the protocol.

#include <array>
#include <cstdint>
#include <string_view>

#include "tervalo/proto/handshake.hpp"

namespace tervalo::proto::deployment {

// SPAKE2 identities A and B.
inline constexpr std::string_view VIEWER_IDENTITY = "tervalo-remote-viewer";
inline constexpr std::string_view HOST_IDENTITY = "tervalo-remote-host";

// Session key schedule.
inline constexpr std::string_view KEY_SCHEDULE_SALT = "tervalo-remote-ks";
inline constexpr std::string_view SAS_LABEL = "sas";
inline constexpr std::string_view VIEWER_KEY_LABEL = "v2h";
inline constexpr std::string_view HOST_KEY_LABEL = "h2v";
inline constexpr std::string_view VIEWER_CONFIRM_LABEL = "v-confirm";
inline constexpr std::string_view HOST_CONFIRM_LABEL = "h-confirm";

// Appended to every expand label; indexed by AuthKind.
inline constexpr std::array<std::string_view, 3> MODE_NAMES = {"otp", "perm", "approval"};

// Messages of the two key-confirmation tags.
inline constexpr std::string_view VIEWER_CONFIRM_TEXT = "viewer";
inline constexpr std::string_view HOST_CONFIRM_TEXT = "host";

// Device identity.
inline constexpr std::string_view DEVICE_ID_LABEL = "tervalo-remote-devid";
inline constexpr std::string_view REGISTRATION_LABEL = "tervalo-remote-register-v1";
inline constexpr std::string_view VERIFIER_SALT_PREFIX = "tervalo-remote-verifier";

constexpr std::string_view mode_name(AuthKind kind) { return MODE_NAMES[static_cast<std::size_t>(kind)]; }

static_assert(VIEWER_IDENTITY.size() == 21);
static_assert(HOST_IDENTITY.size() == 19);
static_assert(KEY_SCHEDULE_SALT.size() == 17);
static_assert(SAS_LABEL.size() == 3 && VIEWER_KEY_LABEL.size() == 3 && HOST_KEY_LABEL.size() == 3);
static_assert(VIEWER_CONFIRM_LABEL.size() == 9 && HOST_CONFIRM_LABEL.size() == 9);
static_assert(mode_name(AuthKind::OneTimePassword).size() == 3);
static_assert(mode_name(AuthKind::PermanentPassword).size() == 4);
static_assert(mode_name(AuthKind::Approval).size() == 8);
static_assert(VIEWER_CONFIRM_TEXT.size() == 6 && HOST_CONFIRM_TEXT.size() == 4);
static_assert(DEVICE_ID_LABEL.size() == 20);
static_assert(REGISTRATION_LABEL.size() == 26);
static_assert(VERIFIER_SALT_PREFIX.size() == 23);

// Each mode and each derived key must get its own expand info.
static_assert(MODE_NAMES[0] != MODE_NAMES[1] && MODE_NAMES[0] != MODE_NAMES[2] && MODE_NAMES[1] != MODE_NAMES[2]);
static_assert(SAS_LABEL != VIEWER_KEY_LABEL && SAS_LABEL != HOST_KEY_LABEL && VIEWER_KEY_LABEL != HOST_KEY_LABEL);
static_assert(VIEWER_CONFIRM_LABEL != HOST_CONFIRM_LABEL);

constexpr bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > 0x7f) return false;
  return true;
}
static_assert(is_ascii(VIEWER_IDENTITY) && is_ascii(HOST_IDENTITY) && is_ascii(KEY_SCHEDULE_SALT) &&
              is_ascii(SAS_LABEL) && is_ascii(VIEWER_KEY_LABEL) && is_ascii(HOST_KEY_LABEL) &&
              is_ascii(VIEWER_CONFIRM_LABEL) && is_ascii(HOST_CONFIRM_LABEL) && is_ascii(MODE_NAMES[0]) &&
              is_ascii(MODE_NAMES[1]) && is_ascii(MODE_NAMES[2]) && is_ascii(VIEWER_CONFIRM_TEXT) &&
              is_ascii(HOST_CONFIRM_TEXT) && is_ascii(DEVICE_ID_LABEL) && is_ascii(REGISTRATION_LABEL) &&
              is_ascii(VERIFIER_SALT_PREFIX));

}  // namespace tervalo::proto::deployment
