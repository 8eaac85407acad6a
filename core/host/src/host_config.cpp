/*
 * Trims the whitespace around a setting's text; text that is empty or all whitespace gives no key,
 * so a blank setting counts as unset.
 */
#include "tervalo/core/host_config.hpp"

namespace tervalo::core {

std::optional<std::string> access_key_from_setting(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace tervalo::core
