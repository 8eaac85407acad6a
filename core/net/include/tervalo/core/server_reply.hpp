#pragma once

#include <chrono>
#include <string_view>

namespace tervalo::core {

// The longest wait for any one reply of the server (registration, Join, Connect): a server that
// accepts and then says nothing must not hold the host offline or the viewer's attempt open.
inline constexpr std::chrono::seconds SERVER_REPLY_LIMIT{30};
// What its expiry says.
inline constexpr std::string_view SERVER_SILENT = "el servidor no responde";

}  // namespace tervalo::core
