#pragma once

// The resident memory of a program and the processes it started, read from /proc.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tervalo::bench {

struct ProcessMemory {
  pid_t pid = 0;
  std::string name;  // the command name the kernel keeps (at most 15 characters)
  double rss_mib = 0;
  double pss_mib = 0;  // 0 where smaps_rollup cannot be read
};

// The process and every descendant of it, the process first, then by pid.
std::vector<ProcessMemory> process_tree_memory(pid_t root);

}  // namespace tervalo::bench
