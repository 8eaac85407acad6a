#pragma once

#include <spdlog/spdlog.h>

#include <memory>

namespace tervalo::platform {

// The platform layer's logger: the one the application registered under the target name, if any.
std::shared_ptr<spdlog::logger> platform_log();

}  // namespace tervalo::platform
