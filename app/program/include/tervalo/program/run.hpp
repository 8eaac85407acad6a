#pragma once

namespace tervalo::program {

// The program: logging and the crash hook, the single running instance, the shell with the main
// window, the setup step, then the shell's main loop until the program exits.
[[noreturn]] void run(int argc, char** argv);

}  // namespace tervalo::program
