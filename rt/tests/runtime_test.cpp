/*
 * Checks that exceptions escaping a handler or a task are logged and that the runtime goes on
 * working. The runtimes have one worker, so losing it to an exception would leave nobody to run
 * the rest. The log capture is built before the runtime and so outlives its threads.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "tervalo/rt/log.hpp"
#include "tervalo/rt/runtime.hpp"
#include "tervalo/testing/log_capture.hpp"

namespace tervalo::rt {
namespace {

TEST(Runtime, AnExceptionThatEscapesAHandlerIsLoggedAndTheWorkerGoesOn) {
  testing::LogCapture log(logger("tervalo_remote_rt"), "%l %v");
  Runtime runtime(1, 1);
  asio::post(runtime.executor(), [] { throw std::runtime_error("el disco ha desaparecido"); });
  // An int is no std::exception, so this takes the branch with the fixed text.
  asio::post(runtime.executor(), [] { throw 42; });
  EXPECT_TRUE(log.line_starting("error una tarea ha terminado con una excepción: el disco ha desaparecido"));
  EXPECT_TRUE(log.line_starting("error una tarea ha terminado con una excepción: excepción de tipo desconocido"));
  // The one worker still runs tasks.
  EXPECT_EQ(runtime.block_on([]() -> asio::awaitable<int> { co_return 7; }()), 7);
}

TEST(Runtime, ATaskThatDiesOfAnExceptionIsLoggedEvenWhenNobodyJoinsIt) {
  testing::LogCapture log(logger("tervalo_remote_rt"), "%l %v");
  Runtime runtime(1, 1);
  runtime.spawn([]() -> asio::awaitable<void> {
    // Suspends once, so the exception is thrown after a resumption.
    co_await asio::post(asio::use_awaitable);
    throw std::runtime_error("sin memoria");
  }).detach();
  EXPECT_TRUE(log.line_starting("error una tarea ha terminado con una excepción: sin memoria"));
  // An aborted task is no failure.
  auto parked = runtime.spawn([]() -> asio::awaitable<void> { co_await sleep_for(std::chrono::hours(1)); });
  parked.abort();
  EXPECT_TRUE(runtime.block_on(parked.join()).error().aborted());
  // The one line is from the first task; the abort added none.
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace tervalo::rt
