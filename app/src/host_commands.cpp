#include "tervalo/app/command.hpp"

namespace tervalo::app {

std::span<const Command> host_commands() { return {}; }

}  // namespace tervalo::app
