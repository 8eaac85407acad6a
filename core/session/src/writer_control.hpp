#pragma once

#include <atomic>

namespace tervalo::core::detail {

// Shared by a SessionHandle and its writer: set when the owner's grace ran out, so that the
// writer closes both directions of the socket instead of only its own.
struct WriterControl {
  std::atomic<bool> forced{false};
};

}  // namespace tervalo::core::detail
