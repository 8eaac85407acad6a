#pragma once

// A fixed pool of threads for blocking work (file system, capture, encoding, clipboard), and the
// awaitable that runs one job there and resumes the caller on its own executor with the result.

#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace tervalo::rt {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads) : pool_(threads) {}
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  asio::thread_pool::executor_type executor() { return pool_.get_executor(); }
  // Lets running jobs finish, drops the ones not started, and waits for the threads.
  void stop() {
    pool_.stop();
    pool_.join();
  }

 private:
  asio::thread_pool pool_;
};

// Runs `f()` on `pool` and returns its result (or rethrows its exception) in the awaiting
// coroutine, on that coroutine's executor. The job itself cannot be cancelled once it runs.
template <typename F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(BlockingPool& pool, F f) {
  using R = std::invoke_result_t<F>;
  using Box = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  auto box = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Box)>(
      [&pool](auto handler, F job) {
        auto home = asio::get_associated_executor(handler);
        auto work = asio::make_work_guard(home);
        asio::post(pool.executor(), [handler = std::move(handler), job = std::move(job), home,
                                     work = std::move(work)]() mutable {
          std::exception_ptr error;
          Box result{};
          try {
            if constexpr (std::is_void_v<R>) {
              job();
              result = true;
            } else {
              result.emplace(job());
            }
          } catch (...) {
            error = std::current_exception();
          }
          asio::post(home, [handler = std::move(handler), error, result = std::move(result)]() mutable {
            std::move(handler)(error, std::move(result));
          });
          work.reset();
        });
      },
      asio::use_awaitable, std::move(f));
  if constexpr (!std::is_void_v<R>) co_return std::move(*box);
}

}  // namespace tervalo::rt
