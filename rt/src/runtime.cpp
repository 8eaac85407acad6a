/*
 * Runs handlers on a set of worker threads and logs the exceptions that escape them instead of
 * letting these end the process. The work guard keeps idle workers inside run() until stop(),
 * which the destructor also calls.
 */
#include "tervalo/rt/runtime.hpp"

#include <exception>
#include <string>

#include "tervalo/rt/log.hpp"

namespace tervalo::rt {

namespace detail {

void log_escaped(const std::exception_ptr& e) {
  std::string what = "excepción de tipo desconocido";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
  }
  logger("tervalo_remote_rt")->error("una tarea ha terminado con una excepción: {}", what);
}

}  // namespace detail

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : io_(static_cast<int>(workers == 0 ? 1 : workers)),
      blocking_(blocking_threads == 0 ? 1 : blocking_threads),
      work_(asio::make_work_guard(io_)) {
  if (workers == 0) workers = 1;
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      for (;;) {
        try {
          // After a throw, run() may simply be called again; it returns normally once the context
          // is stopped.
          io_.run();
          return;
        } catch (...) {
          // A handler that throws must not take the worker with it, nor end unseen.
          detail::log_escaped(std::current_exception());
        }
      }
    });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  work_.reset();
  // Handlers still queued are abandoned, not drained. Call stop() from outside the workers, as a
  // worker cannot join itself.
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
  blocking_.stop();
}

}  // namespace tervalo::rt
