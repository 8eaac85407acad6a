/*
 * Returns the default server and access key fixed at compile time.
 */
#include "tervalo/app/build_info.hpp"

namespace tervalo::app {

std::string_view default_server() { return TERVALO_DEFAULT_SERVER; }
std::string_view default_access_key() { return TERVALO_DEFAULT_ACCESS_KEY; }

}  // namespace tervalo::app
