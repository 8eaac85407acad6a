/*
 * Runs one copy of the program in a home folder of its own and reads its state back from its log.
 * Starting lays out the folders and settings first, then launches the process with an environment
 * pointing into them. The object owns the process and its runtime folder, and its destructor ends
 * both; the home folder stays, logs included.
 */
#include "program_copy.hpp"

#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace tervalo::program_e2e {

std::expected<ProgramCopy, std::string> ProgramCopy::start(const std::filesystem::path& home,
                                                           const std::string& display, const std::string& bus,
                                                           const nlohmann::json& settings) {
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  for (const char* dir : {"config/com.tervaloinformatica.remote", "data"}) {
    std::filesystem::create_directories(home / dir, ec);
    if (ec) return std::unexpected("cannot create " + (home / dir).string());
  }
  char runtime[] = "/tmp/tervalo-e2e-XXXXXX";  // mkdtemp makes it 0700
  if (mkdtemp(runtime) == nullptr) return std::unexpected(std::string("mkdtemp failed"));
  // The temporary stream closes at the end of this statement, so the settings are on disk before
  // the process starts.
  std::ofstream(home / "config/com.tervaloinformatica.remote/settings.json") << settings.dump();

  std::map<std::string, std::string> environment{
      {"DISPLAY", display},
      {"DBUS_SESSION_BUS_ADDRESS", bus},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_RUNTIME_DIR", runtime},
      {"HOME", home.string()},
      {"NO_AT_BRIDGE", "1"},
      {"GTK_USE_PORTAL", "0"},
  };
  // WebKit's bubblewrap sandbox does not start for root.
  if (geteuid() == 0) environment["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
  auto process = ChildProcess::start({TERVALO_REMOTE_BINARY}, environment, home / "output.log");
  if (!process) {
    // No ProgramCopy exists yet to remove the runtime folder in its destructor.
    std::filesystem::remove_all(runtime, ec);
    return std::unexpected(process.error());
  }
  return ProgramCopy(home, runtime, std::move(*process));
}

ProgramCopy::~ProgramCopy() {
  // The process goes first, so its runtime folder is not removed while it still runs.
  process_.stop();
  std::error_code ec;
  if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ec);
}

std::string ProgramCopy::log_text() const {
  // A log that does not exist yet reads as empty text, so id() gives nullopt and can be polled.
  std::ifstream in(config_dir() / "logs" / "app.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> ProgramCopy::id() const {
  static const std::regex line("identidad cargada id=([0-9]{3} [0-9]{3} [0-9]{3})");
  // The match holds iterators into this string, which therefore has to outlive m.
  const std::string text = log_text();
  std::smatch m;
  if (!std::regex_search(text, m, line)) return std::nullopt;
  return m[1].str();
}

}  // namespace tervalo::program_e2e
