// Fails in the way its second argument names, with the crash hook writing to the folder of the first.
// Its functions are exported (the executable is linked with -rdynamic) so that backtraces name them.

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "tervalo/app/crash_hook.hpp"

extern "C" [[gnu::noinline]] void crash_child_throws() { throw std::runtime_error("fallo de prueba"); }

// Not a null pointer, which the undefined-behaviour sanitizer would report before the fault.
volatile std::uintptr_t unmapped_address = 16;

extern "C" [[gnu::noinline]] void crash_child_segfaults() { *reinterpret_cast<volatile int*>(unmapped_address) = 1; }

extern "C" [[gnu::noinline]] void crash_child_gives_up() { tervalo::app::fatal_error("no se pudo iniciar"); }

asio::awaitable<void> failing_task() {
  crash_child_throws();
  co_return;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  tervalo::app::install_crash_hook(std::filesystem::path(argv[1]));
  const std::string_view mode = argv[2];
  if (mode == "throw") crash_child_throws();
  if (mode == "segv") crash_child_segfaults();
  if (mode == "fatal") crash_child_gives_up();
  if (mode == "worker") std::thread([] { tervalo::app::guard("tervalo-prueba", crash_child_throws); }).join();
  if (mode == "task") {
    asio::io_context io;
    asio::co_spawn(io, tervalo::app::guarded("tarea-prueba", failing_task()), [](std::exception_ptr e) {
      std::puts(e ? "tarea fallida" : "tarea terminada");
    });
    io.run();
  }
  std::puts("sigue");
  return 0;
}
