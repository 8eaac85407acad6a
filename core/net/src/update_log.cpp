#include "tervalo/core/update_log.hpp"

#include <spdlog/spdlog.h>

namespace tervalo::core {

std::shared_ptr<spdlog::logger> update_log() {
  static constexpr const char* kTarget = "tervalo_remote_core::host";
  if (auto existing = spdlog::get(kTarget)) return existing;
  auto logger = spdlog::default_logger()->clone(kTarget);
  try {
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    // Another part of the host registered the same target first.
    if (auto existing = spdlog::get(kTarget)) return existing;
  }
  return logger;
}

}  // namespace tervalo::core
