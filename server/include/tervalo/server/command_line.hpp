#pragma once

// tervalo-relay's command line. Secrets never come from the command line itself (other users can
// read it): the access key comes from a file or from the environment.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "tervalo/server/relay_config.hpp"

namespace tervalo::server {

inline constexpr std::string_view ACCESS_KEY_ENV = "TERVALO_RELAY_ACCESS_KEY";

struct CommandLine {
  RelayConfig config;
  std::string log_level = "info";
  bool help = false;
  bool version = false;
};

// Reads an environment variable; empty when unset.
using EnvLookup = std::function<std::string(std::string_view name)>;

// `args` excludes the program name; an option's value follows it as the next argument or after
// "=" in the same one. Errors name the offending option.
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args,
                                                           const EnvLookup& env);

std::string usage_text();
std::string version_text();

// The installer and its detached signature (64 raw bytes, or 128 hexadecimal digits) from files.
std::expected<UpdateOffer, std::string> load_update_offer(const std::filesystem::path& installer,
                                                          const std::filesystem::path& signature,
                                                          std::uint64_t build, std::uint8_t kind);

}  // namespace tervalo::server
