#pragma once

// Strands behind type-erased executors. asio 1.22's any_io_executor::target<T>() casts without
// looking at the type, so these check target_type() first.

#include <asio/any_io_executor.hpp>

namespace tervalo::rt {

// `ex` itself when it is a strand, else a new strand of `ex`.
asio::any_io_executor own_strand(const asio::any_io_executor& ex);

// The executor under `ex` when `ex` is a strand, else `ex`: a source of strands independent of
// the one `ex` may be.
asio::any_io_executor strand_source(const asio::any_io_executor& ex);

}  // namespace tervalo::rt
