/*
 * Gives the host code its logger under one fixed name.
 */
#include "tervalo/core/host_log.hpp"

#include "tervalo/rt/log.hpp"

namespace tervalo::core {

std::shared_ptr<spdlog::logger> host_log() { return rt::logger("tervalo_remote_core::host"); }

}  // namespace tervalo::core
