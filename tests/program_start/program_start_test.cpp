// tervalo-remote started as a process on a headless desktop of its own: single instance and its
// hand-over, the hidden and the plain start, closing the main window, failed starts, and the
// deep-link handler it registers.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include "program_process.hpp"
#include "tervalo/testing/headless_desktop.hpp"
#include "top_windows.hpp"

namespace tervalo::program_start {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kTitle = "TERVALO Remote";
// Generous: the sanitizer builds start WebKit several times slower.
constexpr auto kStartLimit = 90s;
constexpr auto kExitLimit = 60s;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Each test: its own Xvfb and session bus, and user folders of its own, so copies of the program
// started by one test meet only each other.
class ProgramStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // GLib, GTK and WebKit are not built for the thread sanitizer (see shell/tests/shell_fixture.hpp).
    GTEST_SKIP() << "GTK and WebKit cannot run under the thread sanitizer";
#endif
    auto desktop = testing::HeadlessDesktop::start();
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    desktop_ = std::move(*desktop);
    std::string pattern = (fs::temp_directory_path() / "program-start-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* sub : {"config", "data", "runtime", "home"}) fs::create_directory(root_ / sub);
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
  }

  void TearDown() override {
    for (const auto& p : processes_) {
      if (HasFailure()) std::cerr << "--- output of a tervalo-remote ---\n" << p->output() << "\n";
    }
    processes_.clear();  // killed and reaped before their desktop goes
    desktop_.reset();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  ProgramProcess& start(const std::vector<std::string>& arguments, EnvironmentChanges changes = {}) {
    EnvironmentChanges environment{{"XDG_CONFIG_HOME", (root_ / "config").string()},
                                   {"XDG_DATA_HOME", (root_ / "data").string()},
                                   {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
                                   {"HOME", (root_ / "home").string()},
                                   {"WAYLAND_DISPLAY", std::nullopt}};
    changes.merge(environment);  // the test's own changes win
    const auto output = root_ / ("output-" + std::to_string(processes_.size()) + ".txt");
    processes_.push_back(std::make_unique<ProgramProcess>(TERVALO_REMOTE_PROGRAM, arguments, changes, output));
    EXPECT_TRUE(processes_.back()->started());
    return *processes_.back();
  }

  fs::path app_folder() const { return root_ / "config" / "com.tervaloinformatica.remote"; }
  fs::path deep_link_entry() const { return root_ / "data" / "applications" / "com.tervaloinformatica.remote.desktop"; }
  const std::string& display() const { return desktop_->x->display_name(); }

  std::vector<TopWindow> visible_main_windows() const { return visible_windows_titled(display(), kTitle); }
  bool main_window_shows_within(std::chrono::milliseconds limit) const {
    return poll_until([&] { return !visible_main_windows().empty(); }, limit);
  }

  // The ID in the main page's connect form, read the way a user would copy it: a deep link leaves
  // the focus on the password, the field after it.
  std::string connect_form_id() const {
    const auto shown = visible_main_windows();
    if (shown.size() != 1) return {};
    std::this_thread::sleep_for(2s);  // the page takes the event in its own time
    desktop_->x->run("xdotool windowfocus --sync " + std::to_string(shown[0].id) + " key shift+Tab ctrl+a ctrl+c");
    std::string id;
    poll_until([&] { return !(id = desktop_->x->output_of("timeout 5 xclip -o -selection clipboard")).empty(); }, 10s);
    return id;
  }

  // The setup step is over once the deep-link handler is written: it comes last.
  bool set_up_within(ProgramProcess& program, std::chrono::milliseconds limit) const {
    return poll_until([&] { return fs::exists(deep_link_entry()) || !program.running(); }, limit) &&
           program.running();
  }

  std::optional<testing::HeadlessDesktop> desktop_;
  fs::path root_;
  std::vector<std::unique_ptr<ProgramProcess>> processes_;
};

TEST_F(ProgramStartTest, HiddenStartShowsNoWindowAndRegistersTheDeepLinkHandler) {
  auto& program = start({"--minimizado"});
  ASSERT_TRUE(set_up_within(program, kStartLimit)) << "the setup step did not finish";

  // The window never shows, not even late.
  EXPECT_FALSE(poll_until([&] { return !visible_main_windows().empty(); }, 3s));
  EXPECT_TRUE(program.running());

  const std::string entry = read_file(deep_link_entry());
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/tervalo-remote;"), std::string::npos) << entry;
  EXPECT_NE(entry.find(fs::path(TERVALO_REMOTE_PROGRAM).string()), std::string::npos) << entry;
  EXPECT_NE(entry.find("%u"), std::string::npos) << entry;
  const std::string mimeapps = read_file(root_ / "config" / "mimeapps.list");
  EXPECT_NE(mimeapps.find("[Default Applications]\n"), std::string::npos) << mimeapps;
  EXPECT_NE(mimeapps.find("x-scheme-handler/tervalo-remote=com.tervaloinformatica.remote.desktop;\n"),
            std::string::npos)
      << mimeapps;
  EXPECT_NE(read_file(app_folder() / "logs" / "app.log").find("identidad cargada"), std::string::npos);
}

TEST_F(ProgramStartTest, PlainStartShowsMainAndClosingItOnlyHidesIt) {
  auto& program = start({});
  ASSERT_TRUE(main_window_shows_within(kStartLimit)) << "no visible window \"" << kTitle << "\"";
  const auto shown = visible_main_windows();
  ASSERT_EQ(shown.size(), 1u);
  // Without a window manager there are no decorations: the window is its configured size.
  EXPECT_EQ(shown[0].width, 940u);
  EXPECT_EQ(shown[0].height, 660u);

  ASSERT_TRUE(request_close(display(), shown[0].id));
  EXPECT_TRUE(poll_until([&] { return visible_main_windows().empty(); }, 20s)) << "closing did not hide it";
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(program.running()) << "closing the main window ended the program";
  bool still_there = false;
  for (const auto& w : top_windows(display())) still_there = still_there || w.id == shown[0].id;
  EXPECT_TRUE(still_there) << "the main window was destroyed, not hidden";

  // A plain second start brings it back.
  auto& second = start({});
  EXPECT_EQ(second.wait_exit(kExitLimit), 0);
  EXPECT_TRUE(main_window_shows_within(20s));
  EXPECT_TRUE(program.running());
}

TEST_F(ProgramStartTest, SecondStartWithDeepLinkHandsItOverAndExits) {
  auto& first = start({"--minimizado"});
  ASSERT_TRUE(set_up_within(first, kStartLimit)) << "the setup step did not finish";
  ASSERT_TRUE(visible_main_windows().empty());

  auto& second = start({"tervalo-remote://connect/123-456-789"});
  EXPECT_EQ(second.wait_exit(kExitLimit), 0) << "the second start did not hand over and exit";
  // The link reaches the first copy, which shows its main window with the ID in the connect form.
  EXPECT_TRUE(main_window_shows_within(20s)) << "the first copy did not show its main window";
  EXPECT_TRUE(first.running());
  EXPECT_EQ(visible_main_windows().size(), 1u) << "a second copy opened a window of its own";
  EXPECT_EQ(connect_form_id(), "123 456 789");
}

TEST_F(ProgramStartTest, DeepLinkAtStartFillsTheConnectFormOnceThePageHasLoaded) {
  // Only the first link that reads as one counts.
  auto& program = start({"tervalo-remote://connect/12345678", "tervalo-remote://connect/987.654.321",
                         "tervalo-remote://connect/111111111"});
  ASSERT_TRUE(main_window_shows_within(kStartLimit));
  ASSERT_TRUE(set_up_within(program, kStartLimit));
  EXPECT_EQ(connect_form_id(), "987 654 321");
}

// A failed start ends with 101 and a crash entry naming the failure, and loses nothing.
class FailedStartTest : public ProgramStartTest {
 protected:
  void expect_failed_start(EnvironmentChanges changes) {
    auto& program = start({}, std::move(changes));
    EXPECT_EQ(program.wait_exit(kExitLimit), 101);
    const std::string crash = read_file(app_folder() / "logs" / "crash.log");
    EXPECT_NE(crash.find("\n===== PANIC (epoch "), std::string::npos) << crash;
    EXPECT_NE(crash.find("no se pudo iniciar TERVALO Remote"), std::string::npos) << crash;
    EXPECT_FALSE(program.running());
  }
};

TEST_F(FailedStartTest, DamagedIdentityKeyEndsWith101AndKeepsTheFile) {
  fs::create_directories(app_folder());
  const std::string damaged = "abcde";
  std::ofstream(app_folder() / "identity.key", std::ios::binary) << damaged;
  expect_failed_start({});
  EXPECT_EQ(read_file(app_folder() / "identity.key"), damaged) << "the damaged key was replaced";
}

TEST_F(FailedStartTest, NoDisplayEndsWith101) { expect_failed_start({{"DISPLAY", std::nullopt}}); }

}  // namespace
}  // namespace tervalo::program_start
