#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace tervalo::core {

// The logger of the host side, registered under its target name so the application's filter applies.
std::shared_ptr<spdlog::logger> host_log();

}  // namespace tervalo::core
