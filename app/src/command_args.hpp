#pragma once

// Decoding of a command's arguments, key by key in the given order: the first key that is missing
// or has the wrong type is the error, and names the key and the command.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "tervalo/app/command.hpp"

namespace tervalo::app {

// Reads one argument as T: std::uint8_t, std::uint32_t, std::uint64_t (non-negative JSON integers
// in range), bool, std::string, std::optional<std::string> (text, null or absent) or
// nlohmann::json (an object) or proto::InputEvent (its JSON form; the reader's text says what is
// wrong).
template <typename T>
std::expected<T, std::string> decode_arg(const CommandCall& call, std::string_view key);

template <typename... T, typename... Keys>
std::expected<std::tuple<T...>, std::string> decode_args(const CommandCall& call, Keys... keys) {
  static_assert(sizeof...(T) == sizeof...(Keys));
  std::tuple<std::optional<T>...> values;
  std::optional<std::string> error;
  const std::string_view names[] = {keys...};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((error ? void() : [&] {
       auto value = decode_arg<T>(call, names[I]);
       if (value) {
         std::get<I>(values).emplace(std::move(*value));
       } else {
         error = std::move(value.error());
       }
     }()),
     ...);
  }(std::index_sequence_for<T...>{});
  if (error) return std::unexpected(std::move(*error));
  return std::apply([](auto&... v) { return std::tuple<T...>(std::move(*v)...); }, values);
}

}  // namespace tervalo::app
