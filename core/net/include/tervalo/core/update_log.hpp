#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace tervalo::core {

// The logger of the self-update, under the host's target.
std::shared_ptr<spdlog::logger> update_log();

}  // namespace tervalo::core
