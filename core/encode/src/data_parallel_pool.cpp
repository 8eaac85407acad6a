/*
 * Builds the shared arena on the first call; concurrent first callers wait for that one
 * construction.
 */
#include "data_parallel_pool.hpp"

namespace tervalo::core {

tbb::task_arena& data_parallel_pool() {
  static tbb::task_arena arena;
  return arena;
}

}  // namespace tervalo::core
