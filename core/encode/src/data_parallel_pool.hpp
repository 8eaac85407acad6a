#pragma once

#include <tbb/task_arena.h>

namespace tervalo::core {

// The one process-wide pool (default size) on which every session's diff and tile encoding run.
tbb::task_arena& data_parallel_pool();

}  // namespace tervalo::core
