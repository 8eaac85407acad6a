#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace tervalo::core {

// The logger of the host side, under the program's filter and sink.
std::shared_ptr<spdlog::logger> host_log();

}  // namespace tervalo::core
