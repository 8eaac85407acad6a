#include "command_args.hpp"

#include <limits>

#include <fmt/format.h>

#include "tervalo/proto/input_json.hpp"

namespace tervalo::app {
namespace {

std::string missing(const CommandCall& call, std::string_view key) {
  return fmt::format("falta el argumento «{}» de la orden {}", key, call.command);
}

std::string invalid(const CommandCall& call, std::string_view key) {
  return fmt::format("el argumento «{}» de la orden {} no es válido", key, call.command);
}

// The pointer leads into call.args, so it is valid only while the call lives. Arguments that are
// not an object are treated as if the key were absent.
const nlohmann::json* find(const CommandCall& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

// Accepts a whole number from 0 up to T's maximum. For an 8-bit T, 255 passes, while 256, -1 and
// 3.0 are all invalid, the last because JSON holds it as floating point.
template <typename T>
std::expected<T, std::string> decode_unsigned(const CommandCall& call, std::string_view key) {
  const nlohmann::json* value = find(call, key);
  if (!value) return std::unexpected(missing(call, key));
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    // The range is tested before the cast, which would otherwise wrap 256 to 0. A number that is
    // too large falls through to the error at the end.
    if (number <= std::numeric_limits<T>::max()) return static_cast<T>(number);
  } else if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    auto number = static_cast<std::uint64_t>(value->get<std::int64_t>());
    if (number <= std::numeric_limits<T>::max()) return static_cast<T>(number);
  }
  return std::unexpected(invalid(call, key));
}

}  // namespace

template <>
std::expected<std::uint8_t, std::string> decode_arg(const CommandCall& call, std::string_view key) {
  return decode_unsigned<std::uint8_t>(call, key);
}

template <>
std::expected<std::uint32_t, std::string> decode_arg(const CommandCall& call, std::string_view key) {
  return decode_unsigned<std::uint32_t>(call, key);
}

template <>
std::expected<std::uint64_t, std::string> decode_arg(const CommandCall& call, std::string_view key) {
  return decode_unsigned<std::uint64_t>(call, key);
}

template <>
std::expected<bool, std::string> decode_arg(const CommandCall& call, std::string_view key) {
  const nlohmann::json* value = find(call, key);
  if (!value) return std::unexpected(missing(call, key));
  if (!value->is_boolean()) return std::unexpected(invalid(call, key));
  return value->get<bool>();
}

template <>
std::expected<std::string, std::string> decode_arg(const CommandCall& call, std::string_view key) {
  const nlohmann::json* value = find(call, key);
  if (!value) return std::unexpected(missing(call, key));
  if (!value->is_string()) return std::unexpected(invalid(call, key));
  return value->get<std::string>();
}

// The one specialization in which absence is not an error: a missing key and an explicit null both
// give an empty optional. An empty string is still a value, and any other kind is refused.
template <>
std::expected<std::optional<std::string>, std::string> decode_arg(const CommandCall& call, std::string_view key) {
  const nlohmann::json* value = find(call, key);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(invalid(call, key));
  return std::optional<std::string>(value->get<std::string>());
}

// Only an object passes, not an array or a plain value. The result is a copy, so it can outlive
// the call.
template <>
std::expected<nlohmann::json, std::string> decode_arg(const CommandCall& call, std::string_view key) {
  const nlohmann::json* value = find(call, key);
  if (!value) return std::unexpected(missing(call, key));
  if (!value->is_object()) return std::unexpected(invalid(call, key));
  return *value;
}

template <>
std::expected<proto::InputEvent, std::string> decode_arg(const CommandCall& call, std::string_view key) {
  const nlohmann::json* value = find(call, key);
  if (!value) return std::unexpected(missing(call, key));
  auto event = proto::input_event_from_json(*value);
  // Adds the parser's own reason after the general text, so the message tells what was wrong
  // inside the event.
  if (!event) return std::unexpected(fmt::format("{}: {}", invalid(call, key), event.error()));
  return std::move(*event);
}

}  // namespace tervalo::app
