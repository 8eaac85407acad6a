#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace tervalo::core {

// The logger of viewer sessions, registered under their target name.
std::shared_ptr<spdlog::logger> viewer_log();

}  // namespace tervalo::core
