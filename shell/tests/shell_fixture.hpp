#pragma once

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tervalo/shell/shell.hpp"
#include "tervalo/testing/headless_desktop.hpp"

namespace tervalo::shell::test {

// The test page's hash of a binary message (32-bit FNV-1a).
inline std::uint32_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t h = 0x811c9dc5;
  for (std::uint8_t b : bytes) {
    h = (h ^ b) * 0x01000193;
  }
  return h;
}

// A shell on a headless desktop of its own whose test page runs the case named by its window label
// and reports back through the "report" command. Tests add their own commands in `commands`.
class ShellTest : public ::testing::Test {
 protected:
  using Command = std::function<void(const std::string& label, const nlohmann::json& args, const Responder& responder)>;

  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // GLib, GTK and WebKit are not built for the thread sanitizer: their own threads synchronise
    // where it cannot see, so it reports races from gtk_init on and the runs stall.
    GTEST_SKIP() << "GTK and WebKit cannot run under the thread sanitizer";
#endif
  }

  static void SetUpTestSuite() {
#if defined(__SANITIZE_THREAD__)
    return;
#endif
    static auto desktop = testing::HeadlessDesktop::start();
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
  }

  void start(const std::string& label, const std::string& page = "index.html", Size size = {640, 480}) {
    ShellOptions options;
    options.windows.push_back({.label = label, .page = page, .title = "prueba", .size = size, .minimum_size = {}});
    options.on_window_event = [this](const std::string& window, WindowEvent event) {
      events.emplace_back(window, event);
      return event == WindowEvent::close_requested ? close_decision : CloseDecision::allow;
    };
    options.on_command = [this](const std::string& window, const std::string& name, nlohmann::json args,
                                Responder responder) {
      if (name == "report") {
        reports[args.at("name").get<std::string>()] = args.at("body");
        responder.resolve(nullptr);
      } else if (auto it = commands.find(name); it != commands.end()) {
        it->second(window, args, responder);
      } else {
        responder.reject("unknown command: " + name);
      }
    };
    auto created = Shell::create(std::move(options));
    ASSERT_TRUE(created.has_value()) << created.error();
    shell = std::move(*created);
  }

  // Runs the main loop until the condition holds or the time is up.
  bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return done();
  }

  void spin_for(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    spin_until([&] { return std::chrono::steady_clock::now() >= until; });
  }

  // The body of the page's report of that name, once it arrives.
  nlohmann::json report(const std::string& name) {
    EXPECT_TRUE(spin_until([&] { return reports.contains(name); })) << "no report " << name;
    return reports.contains(name) ? reports[name] : nlohmann::json();
  }

  void TearDown() override {
    shell.reset();
    spin_for(std::chrono::milliseconds(50));
  }

  std::unique_ptr<Shell> shell;
  std::map<std::string, Command> commands;
  std::map<std::string, nlohmann::json> reports;
  std::vector<std::pair<std::string, WindowEvent>> events;
  CloseDecision close_decision = CloseDecision::allow;
};

}  // namespace tervalo::shell::test
