#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace tervalo::app {

// The application's logger, target "tervalo_remote_app".
std::shared_ptr<spdlog::logger> app_log();

}  // namespace tervalo::app
