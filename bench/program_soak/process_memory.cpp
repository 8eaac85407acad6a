/*
 * Takes one snapshot of every process's parent, grows the tree from the root out of it, then reads
 * each member's name and memory. Processes may exit between these steps, so unreadable entries are
 * passed over, not treated as errors.
 */
#include "process_memory.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace tervalo::bench {
namespace {

// A field of /proc/<pid>/status or smaps_rollup ("Name:  value kB"), in MiB.
double kib_field_mib(const std::filesystem::path& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // The key includes its colon, so "Pss:" does not match a longer name such as "Pss_Anon:".
    if (line.starts_with(key)) {
      std::istringstream value(line.substr(key.size()));
      double kib = 0;
      value >> kib;
      return kib / 1024;
    }
  }
  // A file that cannot be opened ends here too, so 0 also means unreadable.
  return 0;
}

// Every process's parent, from /proc/<pid>/stat (the name in brackets may hold spaces).
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> parent_of;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text;
    std::getline(in, text);
    // The last bracket ends the name even if the name holds one: "42 (a) b) S 7" leaves "S 7",
    // state S and parent 7.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid) parent_of[std::stoi(name)] = ppid;
  }
  return parent_of;
}

}  // namespace

std::vector<ProcessMemory> process_tree_memory(pid_t root) {
  const auto parent_of = parents();
  std::vector<pid_t> tree{root};
  // The list grows while it is walked, so children found here get their own children looked up
  // later; an index stays valid when push_back reallocates.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : parent_of) {
      if (ppid == tree[i]) tree.push_back(pid);
    }
  }
  // Sorting starts after the root to keep it first.
  std::sort(tree.begin() + 1, tree.end());
  std::vector<ProcessMemory> memory;
  for (const pid_t pid : tree) {
    const std::filesystem::path dir = "/proc/" + std::to_string(pid);
    ProcessMemory m;
    m.pid = pid;
    std::ifstream comm(dir / "comm");
    std::getline(comm, m.name);
    m.rss_mib = kib_field_mib(dir / "status", "VmRSS:");
    m.pss_mib = kib_field_mib(dir / "smaps_rollup", "Pss:");
    // Drops processes that have gone or report no resident memory, the root included, so the
    // result can be empty.
    if (!m.name.empty() && m.rss_mib > 0) memory.push_back(m);
  }
  return memory;
}

}  // namespace tervalo::bench
