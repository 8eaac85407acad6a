#include "program_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "tervalo/testing/child_of_test.hpp"

extern char** environ;

namespace tervalo::program_start {
namespace {

std::vector<std::string> environment_with(const EnvironmentChanges& changes) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // Compares the name before '=' only: a change for HOME drops "HOME=/root" but keeps
    // "HOMEPAGE=x".
    if (!changes.contains(entry.substr(0, entry.find('=')))) entries.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// The pointers lead into `texts`, which must stay alive and unchanged while they are used. execve
// needs the closing null.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ProgramProcess::ProgramProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               const EnvironmentChanges& changes, const std::filesystem::path& output)
    : output_(output) {
  std::vector<std::string> argv_texts{program.string()};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_texts = environment_with(changes);
  // Everything the child needs is built before fork: only async-signal-safe calls follow it.
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    testing::end_with_parent(parent);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
}

ProgramProcess::~ProgramProcess() {
  // Also false when fork failed, which keeps kill from getting -1 and signalling every process it
  // may.
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  if (wait_exit(std::chrono::seconds(5))) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

void ProgramProcess::reap(int status) {
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ProgramProcess::running() {
  if (pid_ <= 0 || exit_status_) return false;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child lives.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  reap(status);
  return false;
}

std::optional<int> ProgramProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The state is checked before the clock, so a limit of zero still looks once.
  while (running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exit_status_;
}

std::string ProgramProcess::output() const {
  std::ifstream in(output_, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace tervalo::program_start
