/*
 * Fetches the application's logger by its fixed name.
 */
#include "tervalo/app/app_log.hpp"

#include "tervalo/rt/log.hpp"

namespace tervalo::app {

std::shared_ptr<spdlog::logger> app_log() { return rt::logger("tervalo_remote_app"); }

}  // namespace tervalo::app
