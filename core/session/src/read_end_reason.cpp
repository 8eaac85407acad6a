/*
 * Words the end of a session loop whose read gave no message.
 */
#include "tervalo/core/read_end_reason.hpp"

#include <fmt/format.h>

namespace tervalo::core {

std::string read_end_reason(const proto::ReadEnd& end, std::string_view silent, std::string_view closed) {
  // Ruled out first, because the lines below dereference `end.wire`; any other end has to carry a
  // wire error.
  if (end.timed_out()) return std::string(silent);
  if (end.wire->kind() == proto::WireError::Kind::Closed) return std::string(closed);
  return fmt::format("Conexión perdida ({})", end.wire->display());
}

}  // namespace tervalo::core
