#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace tervalo::core {

// The logger of viewer sessions, under the program's filter and sink.
std::shared_ptr<spdlog::logger> viewer_log();

}  // namespace tervalo::core
