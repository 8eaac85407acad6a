#include "tervalo/app/app_log.hpp"

#include <spdlog/spdlog.h>

namespace tervalo::app {

std::shared_ptr<spdlog::logger> app_log() {
  if (auto logger = spdlog::get("tervalo_remote_app")) return logger;
  return spdlog::default_logger();
}

}  // namespace tervalo::app
