#include "platform_log.hpp"

#include <mutex>

namespace tervalo::platform {

std::shared_ptr<spdlog::logger> platform_log() {
  static std::mutex mutex;
  constexpr const char* kTarget = "tervalo_remote_platform";
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(kTarget)) {
    return existing;
  }
  auto logger = spdlog::default_logger()->clone(kTarget);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace tervalo::platform
