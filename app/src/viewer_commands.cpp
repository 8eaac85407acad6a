#include "tervalo/app/command.hpp"

namespace tervalo::app {

std::span<const Command> viewer_commands() { return {}; }

}  // namespace tervalo::app
