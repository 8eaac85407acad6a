#pragma once

#include <spdlog/spdlog.h>

#include <memory>

namespace tervalo::platform {

// The platform layer's logger, registered under its target name so the application's filter applies.
std::shared_ptr<spdlog::logger> platform_log();

}  // namespace tervalo::platform
