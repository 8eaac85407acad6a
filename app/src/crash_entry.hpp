#pragma once

// Writing one crash entry, with async-signal-safe calls only, so that signal handlers can use it.

#include <cstddef>

namespace tervalo::app::detail {

// The crash.log descriptor, opened once at install; -1 when there is none.
void set_crash_log_fd(int fd);

// Makes the first backtrace call now, while loading what it needs is still safe.
void prepare_backtrace();

// Captures the calling thread's stack and writes the entry for `info` to crash.log and standard error.
void write_crash_entry(const char* info, std::size_t length);

}  // namespace tervalo::app::detail
