#include "platform_log.hpp"

namespace tervalo::platform {

std::shared_ptr<spdlog::logger> platform_log() {
  constexpr const char* kTarget = "tervalo_remote_platform";
  if (auto registered = spdlog::get(kTarget)) {
    return registered;  // the application's, with its filter
  }
  // Until the application registers the target, write through the default sinks under that name,
  // leaving the name free for it to register.
  static const auto fallback = spdlog::default_logger()->clone(kTarget);
  return fallback;
}

}  // namespace tervalo::platform
