#include "tervalo/core/viewer_log.hpp"

#include <spdlog/spdlog.h>

namespace tervalo::core {

std::shared_ptr<spdlog::logger> viewer_log() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    static constexpr const char* kTarget = "tervalo_remote_core::viewer";
    if (auto existing = spdlog::get(kTarget)) return existing;
    auto made = spdlog::default_logger()->clone(kTarget);
    spdlog::register_logger(made);
    return made;
  }();
  return logger;
}

}  // namespace tervalo::core
