/*
 * Asks rt::logger for the platform layer's logger by its fixed name.
 */
#include "platform_log.hpp"

#include "tervalo/rt/log.hpp"

namespace tervalo::platform {

std::shared_ptr<spdlog::logger> platform_log() { return rt::logger("tervalo_remote_platform"); }

}  // namespace tervalo::platform
