#include "downloads_folder.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tervalo/core/dir_listing.hpp"

extern char** environ;

namespace tervalo::app {

namespace fs = std::filesystem;

namespace {

// What a child printed on its standard output, or none when it could not run or failed. Run from
// an argument vector, never through a shell.
std::optional<std::string> run_for_output(const char* program, const char* argument) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the dup2 below gives it the write end as
  // standard output, without that flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* const argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string out;
  if (spawned == 0) {
    char buf[512];
    // A path is short; more than this is no answer of the program we meant.
    while (out.size() < 8192) {
      // Reading ends at 0, which comes only when no write end is open. That is why the parent
      // closes its own copy before this loop.
      const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(pipe_fds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  // The read end is closed before this wait, so a child with more to print cannot block on a full
  // pipe and hold us here. The wait also reaps the child, and is repeated when a signal interrupts
  // it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::optional<fs::path> from_xdg_user_dir(const fs::path& home) {
  auto out = run_for_output("xdg-user-dir", "DOWNLOAD");
  if (!out) return std::nullopt;
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  // It answers with the home folder when nothing is set.
  if (out->empty() || (*out)[0] != '/' || fs::path(*out) == home) return std::nullopt;
  return fs::path(*out);
}

std::optional<fs::path> from_user_dirs_file(const fs::path& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of ".config" in the home folder.
  const fs::path file = (config && config[0] == '/' ? fs::path(config) : home / ".config") / "user-dirs.dirs";
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return download_dir_from_user_dirs(text.str(), home);
}

std::optional<fs::path> look_up_downloads_folder() {
  const auto home = core::home_folder();
  if (!home) return std::nullopt;
  if (auto dir = from_xdg_user_dir(*home)) return dir;
  if (auto dir = from_user_dirs_file(*home)) return dir;
  return *home / "Downloads";
}

}  // namespace

// Reads the text line by line: with home "/home/u", the line XDG_DOWNLOAD_DIR="$HOME/Descargas"
// gives "/home/u/Descargas". Comments, other keys and values without a closing quote are skipped.
std::optional<fs::path> download_dir_from_user_dirs(std::string_view text, const fs::path& home) {
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
  std::optional<fs::path> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    const std::size_t close = line.find('"');
    if (close == std::string_view::npos) continue;
    const std::string_view value = line.substr(0, close);
    // The last assignment counts, as in the shell that the file is written for.
    if (value == "$HOME" || value == "$HOME/") {
      // The home folder itself means "not set", so it also cancels a folder from an earlier line.
      found.reset();
    } else if (value.starts_with("$HOME/")) {
      // "$HOME/" is 6 characters long; the rest is relative to home.
      found = home / value.substr(6);
    } else if (value.starts_with("/")) {
      found = fs::path(value);
    }
  }
  return found;
}

std::optional<fs::path> user_downloads_folder() {
  // Initialised on the first call, once even with several threads. A later change of the setting
  // is not seen until the process restarts.
  static const std::optional<fs::path> folder = look_up_downloads_folder();
  return folder;
}

}  // namespace tervalo::app
