/*
 * Looks up the viewer sessions' logger by its fixed name.
 */
#include "tervalo/core/viewer_log.hpp"

#include "tervalo/rt/log.hpp"

namespace tervalo::core {

std::shared_ptr<spdlog::logger> viewer_log() { return rt::logger("tervalo_remote_core::viewer"); }

}  // namespace tervalo::core
