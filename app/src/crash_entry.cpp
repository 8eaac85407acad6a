#include "crash_entry.hpp"

#include <errno.h>
#include <execinfo.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace tervalo::app::detail {
namespace {

std::atomic<int> crash_log_fd{-1};
std::atomic_flag writing = ATOMIC_FLAG_INIT;

void write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

// Decimal digits of `value` into `out`, which must hold 21 bytes; returns the text.
const char* decimal(unsigned long long value, char* out) {
  char* p = out + 20;
  *p = '\0';
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return p;
}

// One entry to `fd`; backtrace_symbols_fd ends every frame with a line end, the last one included.
void write_entry(int fd, const char* epoch, const char* info, std::size_t length, void* const* frames, int count) {
  write_text(fd, "\n===== PANIC (epoch ");
  write_text(fd, epoch);
  write_text(fd, ") =====\n");
  write_all(fd, info, length);
  write_text(fd, "\n");
  if (count > 0) {
    ::backtrace_symbols_fd(frames, count, fd);
  } else {
    write_text(fd, "\n");
  }
}

// Entries of two threads must not interleave; a writer that never finishes (it faulted while
// writing) is waited for at most about two seconds.
void take_writer_turn() {
  const timespec pause{0, 1'000'000};
  for (int i = 0; i < 2000 && writing.test_and_set(std::memory_order_acquire); ++i) ::nanosleep(&pause, nullptr);
}

}  // namespace

void set_crash_log_fd(int fd) { crash_log_fd.store(fd); }

void prepare_backtrace() {
  void* frames[4];
  (void)::backtrace(frames, 4);
}

void write_crash_entry(const char* info, std::size_t length) {
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  // Callers' frames hold return addresses, which after a call that never returns lie past the
  // caller's end; one byte back names the calling function.
  for (int i = 1; i < count; ++i) frames[i] = static_cast<char*>(frames[i]) - 1;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char digits[21];
  const char* epoch = decimal(now.tv_sec > 0 ? static_cast<unsigned long long>(now.tv_sec) : 0, digits);

  take_writer_turn();
  if (const int fd = crash_log_fd.load(); fd >= 0) write_entry(fd, epoch, info, length, frames, count);
  write_entry(STDERR_FILENO, epoch, info, length, frames, count);
  writing.clear(std::memory_order_release);
}

}  // namespace tervalo::app::detail
