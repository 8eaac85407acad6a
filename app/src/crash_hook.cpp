/*
 * Records why the process dies, or which exception escaped, as one entry in the crash log.
 * install_crash_hook opens the log, prepares the backtrace and the handler stack, and registers
 * the handlers last, so a handler finds all it needs in place. Fatal signals, std::terminate and
 * fatal_error each write an entry and then go to end_process, which does not return. guard and
 * record_escaped_exception write the same kind of entry but return, so the process goes on.
 */
#include "tervalo/app/crash_hook.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "crash_entry.hpp"

namespace tervalo::app {
namespace {

struct FatalSignal {
  int number;
  const char* info;  // the entry's info line
};

// One list drives the lookup in the handler, the blocked set and the registration. The texts are
// literals, so the handler formats and allocates nothing.
constexpr std::array<FatalSignal, 5> kFatalSignals{{
    {SIGSEGV, "señal fatal SIGSEGV (acceso a memoria no válido)"},
    {SIGBUS, "señal fatal SIGBUS (error de bus)"},
    {SIGFPE, "señal fatal SIGFPE (error aritmético)"},
    {SIGILL, "señal fatal SIGILL (instrucción no válida)"},
    {SIGABRT, "señal fatal SIGABRT (abortado)"},
}};

std::atomic_flag ending = ATOMIC_FLAG_INIT;

// The process ends once: a second fatal error while the first is being written waits for that end.
[[noreturn]] void end_process() {
  // The first caller gets false and goes on to _exit, which skips atexit handlers and static
  // destructors. Later callers get true and stay here; the loop is needed because pause returns
  // after a handled signal.
  if (ending.test_and_set()) {
    for (;;) ::pause();
  }
  ::_exit(kFatalExitStatus);
}

void on_fatal_signal(int number) {
  for (const FatalSignal& s : kFatalSignals) {
    if (s.number == number) detail::write_crash_entry(s.info, std::strlen(s.info));
  }
  end_process();
}

std::string thread_name() {
  char name[32] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return "?";
  return name;
}

std::string describe(const std::exception_ptr& e) {
  std::string type = "desconocido";
  // This names the exception being handled at the moment, so describe must be called inside a
  // catch block or from the terminate handler. Otherwise the type stays "desconocido".
  if (const std::type_info* t = abi::__cxa_current_exception_type()) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(t->name(), nullptr, nullptr, &status),
                                                          &std::free);
    // The demangled text is malloc memory, hence the free deleter. "St13runtime_error" becomes
    // "std::runtime_error"; if demangling fails, the raw name is used.
    type = status == 0 && demangled ? demangled.get() : t->name();
  }
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& caught) {
    return fmt::format("{}: {}", type, caught.what());
  } catch (...) {
    return type;
  }
}

void write_entry(const std::string& info) { detail::write_crash_entry(info.data(), info.size()); }

[[noreturn]] void on_terminate() {
  // Null when std::terminate was called with no exception in flight, so there is nothing to
  // describe.
  if (const std::exception_ptr e = std::current_exception()) {
    write_entry(fmt::format("excepción no capturada en el hilo \"{}\": {}", thread_name(), describe(e)));
  } else {
    write_entry(fmt::format("std::terminate en el hilo \"{}\"", thread_name()));
  }
  end_process();
}

// A stack of its own for the signal handler of the installing thread, so that a stack overflow
// there is still recorded.
void give_handler_a_stack() {
  // Static because the kernel keeps using this memory after the function returns.
  static std::array<char, 64 * 1024> stack;
  stack_t alt{};
  alt.ss_sp = stack.data();
  alt.ss_size = stack.size();
  ::sigaltstack(&alt, nullptr);
}

}  // namespace

void install_crash_hook(const std::optional<std::filesystem::path>& log_folder) {
  if (log_folder) {
    const std::string path = (*log_folder / "crash.log").string();
    // A failed open gives -1, which is the same value as having no log.
    detail::set_crash_log_fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  }
  detail::prepare_backtrace();
  give_handler_a_stack();
  std::set_terminate(on_terminate);
  struct sigaction action{};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // Blocks all five signals on the thread while the handler runs, so one handler is not
  // interrupted by another.
  for (const FatalSignal& s : kFatalSignals) sigaddset(&action.sa_mask, s.number);
  for (const FatalSignal& s : kFatalSignals) ::sigaction(s.number, &action, nullptr);
}

void fatal_error(std::string_view message, std::source_location where) {
  write_entry(fmt::format("{}:{}:{}: {}", where.file_name(), where.line(), where.column(), message));
  end_process();
}

void record_escaped_exception(std::string_view name, const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (...) {
    // Rethrown so that the type of what escaped can be named.
    write_entry(fmt::format("excepción no capturada en \"{}\": {}", name, describe(e)));
  }
}

void guard(std::string_view name, const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (...) {
    record_escaped_exception(name, std::current_exception());
  }
}

}  // namespace tervalo::app
