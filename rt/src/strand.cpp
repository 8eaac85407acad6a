/*
 * Gives a caller an executor that runs its handlers one at a time, or recovers the executor
 * beneath such a strand.
 */
#include "tervalo/rt/strand.hpp"

#include <typeinfo>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

namespace tervalo::rt {

namespace {

using IoStrand = asio::strand<asio::io_context::executor_type>;
using AnyStrand = asio::strand<asio::any_io_executor>;

template <typename T>
const T* target_as(const asio::any_io_executor& ex) {
  return ex.target_type() == typeid(T) ? ex.target<T>() : nullptr;
}

}  // namespace

asio::any_io_executor own_strand(const asio::any_io_executor& ex) {
  // A strand comes back as it is, so applying own_strand twice adds one layer. Both types are
  // checked because make_strand below yields an AnyStrand.
  if (target_as<IoStrand>(ex) || target_as<AnyStrand>(ex)) return ex;
  return asio::make_strand(ex);
}

asio::any_io_executor strand_source(const asio::any_io_executor& ex) {
  if (const auto* s = target_as<IoStrand>(ex)) return s->get_inner_executor();
  if (const auto* s = target_as<AnyStrand>(ex)) return s->get_inner_executor();
  return ex;
}

}  // namespace tervalo::rt
