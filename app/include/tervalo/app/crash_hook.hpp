#pragma once

// Fatal errors of any thread leave an entry in crash.log:
//   "\n===== PANIC (epoch {secs}) =====\n{info}\n{backtrace}\n"
// and the same text on standard error. An uncaught exception on the main thread, std::terminate
// and the signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT end the process with status 101.
// Thread and task bodies run under guard / guarded, so that an exception escaping them is recorded
// and ends only that thread or task.

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include <asio/awaitable.hpp>

#include "tervalo/rt/time.hpp"

namespace tervalo::app {

inline constexpr int kFatalExitStatus = 101;

// Installs the hook for the whole process. Without a log folder nothing is written to disk, but
// fatal errors are still reported on standard error and end the process with status 101.
void install_crash_hook(const std::optional<std::filesystem::path>& log_folder);

// A fatal error on the main thread (a failed start): records it where the caller stands and ends
// the process with status 101.
[[noreturn]] void fatal_error(std::string_view message, std::source_location where = std::source_location::current());

// Records the exception that escaped the thread or task `name`.
void record_escaped_exception(std::string_view name, const std::exception_ptr& e);

// Runs a thread's or a job's body; an exception escaping it is recorded and ends only the body.
void guard(std::string_view name, const std::function<void()>& body) noexcept;

// A task's body; an exception escaping it is recorded and passed on, so the task ends as failed.
// An abort is not a fault and is passed on unrecorded.
template <typename T>
asio::awaitable<T> guarded(std::string name, asio::awaitable<T> body) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
    } else {
      co_return co_await std::move(body);
    }
  } catch (...) {
    if (!rt::detail::is_operation_aborted(std::current_exception()))
      record_escaped_exception(name, std::current_exception());
    throw;
  }
}

}  // namespace tervalo::app
