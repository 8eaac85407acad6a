#pragma once

#include <string>
#include <string_view>

#include "tervalo/proto/read_within.hpp"

namespace tervalo::core {

// A session loop's end reason when its read gave no message: `silent` when the time ran out,
// `closed` when the peer closed the connection, else "Conexión perdida (…)" with the error's text.
std::string read_end_reason(const proto::ReadEnd& end, std::string_view silent, std::string_view closed);

}  // namespace tervalo::core
