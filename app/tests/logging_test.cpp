#include "tervalo/app/logging.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "temp_folder.hpp"
#include "tervalo/app/app_log.hpp"
#include "tervalo/core/host_log.hpp"
#include "tervalo/core/viewer_log.hpp"
#include "tervalo/testing/log_capture.hpp"

namespace tervalo::app {
namespace {

namespace fs = std::filesystem;

// Starts a terminal colour sequence, so finding it in the text is the test for colour.
constexpr char kEscape = '\x1b';

// What one INFO line of each target reaches: app.log's text and standard output's.
struct Written {
  std::string app_log;
  std::string console;
};

// Capture begins before init_logging so that a console sink made there already writes to the
// captured stream.
Written log_through(LogSink expected, const std::optional<fs::path>& folder, const LogEnvironment& env) {
  ::testing::internal::CaptureStdout();
  const LogSink chosen = init_logging(folder, env);
  app_log()->info("prueba de la aplicación id={}", 7);
  core::host_log()->info("prueba del motor");
  // Logged as an error, yet looked for in the same place: only standard output is captured, so the
  // console must not send errors elsewhere.
  core::viewer_log()->error("error del visor");
  // Pushes out what C stdio still buffers before the captured text is read.
  std::fflush(stdout);
  Written w{folder ? read_whole(*folder / "app.log") : "", ::testing::internal::GetCapturedStdout()};
  // Checked after the capture has ended, so that a failure message is not swallowed by it.
  EXPECT_EQ(chosen, expected);
  return w;
}

// Each test configures the process's logging and leaves it as it found it.
class Logging : public ::testing::Test {
  const ::tervalo::testing::ScopedLogConfiguration restored_;
};

TEST_F(Logging, OneSinkForEveryTargetAndColourOnlyOnTheConsoleUnlessNoColor) {
  TempFolder folder;
  // A "folder" that is a file: app.log cannot be made in it.
  const fs::path unusable = folder.path() / "archivo";
  { std::ofstream(unusable) << "x"; }
  struct Case {
    const char* name;
    std::optional<fs::path> folder;
    std::optional<std::string> no_color;
    LogSink sink;
  };
  const Case cases[] = {
      {"carpeta, NO_COLOR ausente", folder.path(), std::nullopt, LogSink::app_log},
      {"carpeta, NO_COLOR vacío", folder.path(), "", LogSink::app_log},
      {"carpeta, NO_COLOR=1", folder.path(), "1", LogSink::app_log},
      {"sin carpeta, NO_COLOR ausente", std::nullopt, std::nullopt, LogSink::colour_console},
      {"sin carpeta, NO_COLOR vacío", std::nullopt, "", LogSink::colour_console},
      {"sin carpeta, NO_COLOR=1", std::nullopt, "1", LogSink::plain_console},
      {"carpeta que no se abre", unusable, std::nullopt, LogSink::colour_console},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(folder.path() / "app.log", ignored);
    const Written w = log_through(c.sink, c.folder, {std::nullopt, c.no_color});
    const std::string& text = c.sink == LogSink::app_log ? w.app_log : w.console;
    EXPECT_EQ((c.sink == LogSink::app_log ? w.console : w.app_log), "");
    EXPECT_NE(text.find(" tervalo_remote_app: prueba de la aplicación id=7\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" tervalo_remote_core::host: prueba del motor\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" tervalo_remote_core::viewer: error del visor\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(kEscape) != std::string::npos, c.sink == LogSink::colour_console) << text;
  }
}

TEST_F(Logging, AppLogIsAppendedNeverTruncated) {
  TempFolder folder;
  { std::ofstream(folder.path() / "app.log") << "línea anterior\n"; }
  init_logging(folder.path(), {});
  app_log()->info("nueva");
  const std::string text = read_whole(folder.path() / "app.log");
  EXPECT_TRUE(text.starts_with("línea anterior\n")) << text;
  EXPECT_NE(text.find("nueva\n"), std::string::npos) << text;
}

TEST_F(Logging, FilterFromTheVariableElseTheBuiltInOne) {
  struct Case {
    std::optional<std::string> variable;
    bool app_debug_written;
    bool engine_info_written;
  };
  const Case cases[] = {
      {std::nullopt, true, true},                       // built-in
      {"warn", false, false},                           // only WARN and above
      {"error,tervalo_remote_core=info", false, true},  // the engine's targets by their prefix
      {"info,tervalo_remote_core::host=off", false, false},
      {"ruido=fuerte", true, true},                     // does not parse: built-in
      {"", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable.value_or("(ausente)"));
    TempFolder folder;
    init_logging(folder.path(), {c.variable, std::nullopt});
    app_log()->debug("depuración de la aplicación");
    core::host_log()->info("identidad cargada");
    const std::string text = read_whole(folder.path() / "app.log");
    EXPECT_EQ(text.find("depuración de la aplicación") != std::string::npos, c.app_debug_written) << text;
    EXPECT_EQ(text.find("identidad cargada") != std::string::npos, c.engine_info_written) << text;
  }
}

TEST_F(Logging, AppLogRotatesAtItsCapKeepingTheNewestLines) {
  TempFolder folder;
  constexpr std::size_t kCap = 4096;
  init_logging(folder.path(), {}, kCap);
  for (int i = 0; i < 400; ++i) app_log()->info("línea {:04}", i);
  const auto current = read_whole(folder.path() / "app.log");
  const auto older = read_whole(folder.path() / "app.1.log");
  EXPECT_LE(current.size(), kCap);
  EXPECT_LE(older.size(), kCap);
  EXPECT_GT(older.size(), kCap / 2);
  EXPECT_NE(current.find("línea 0399\n"), std::string::npos) << current;
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace tervalo::app
