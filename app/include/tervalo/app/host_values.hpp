#pragma once

// What the start-up gives the engine's host side.

#include <string>
#include <string_view>

#include "tervalo/app/settings.hpp"
#include "tervalo/core/host_config.hpp"
#include "tervalo/proto/bytes.hpp"

namespace tervalo::app {

// This machine's host name as text, invalid UTF-8 replaced; empty when the system gives none.
std::string computer_name();

// The update key of this build: none when the text, trimmed of white space, is empty, of odd
// length or not hexadecimal.
proto::Bytes update_public_key(std::string_view hex = UPDATE_PUBLIC_KEY_HEX);

// Gives the host configuration what it takes of the settings: the server, the access key trimmed
// (none when empty), the allowances and the effective download folder.
void apply_settings(const Settings& settings, core::HostConfig& config);

// The host configuration of a start: from the settings, the computer name, the first one-time
// password and the platform's operating-system name.
core::HostConfig build_host_config(const Settings& settings, std::string hostname, std::string otp, std::string os);

}  // namespace tervalo::app
