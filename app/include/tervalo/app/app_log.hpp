#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace tervalo::app {

// The logger of target tervalo_remote_app: the registered one once logging is set up, else
// spdlog's default logger.
std::shared_ptr<spdlog::logger> app_log();

}  // namespace tervalo::app
