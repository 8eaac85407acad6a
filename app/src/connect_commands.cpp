#include "tervalo/app/command.hpp"

namespace tervalo::app {

std::span<const Command> connect_commands() { return {}; }

}  // namespace tervalo::app
