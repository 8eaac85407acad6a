#pragma once

#include <spdlog/spdlog.h>

#include <memory>

namespace tervalo::platform {

// The platform layer's logger, under the program's filter and sink.
std::shared_ptr<spdlog::logger> platform_log();

}  // namespace tervalo::platform
