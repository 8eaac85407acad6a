#include "tervalo/core/host_log.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

namespace tervalo::core {

std::shared_ptr<spdlog::logger> host_log() {
  static constexpr const char* kTarget = "tervalo_remote_core::host";
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(kTarget)) return existing;
  auto logger = spdlog::default_logger()->clone(kTarget);
  try {
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    // Registered by another library of the host side in the meantime.
    if (auto existing = spdlog::get(kTarget)) return existing;
  }
  return logger;
}

}  // namespace tervalo::core
