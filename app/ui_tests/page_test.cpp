// Runs the page modules' test pages (app/ui/tests/) in WebKitGTK through the shell, on a headless
// desktop of their own. Each page reports every case as "test_result" {name, ok, detail} and ends
// with "<page>: done".
#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell_fixture.hpp"

namespace tervalo::app::test {
namespace {

using namespace std::chrono_literals;

struct CaseResult {
  std::string name;
  bool ok = false;
  std::string detail;
};

std::string failures_of(const std::vector<CaseResult>& results) {
  std::string text;
  for (const auto& result : results) {
    if (!result.ok) {
      text += "\n  FAIL " + result.name + (result.detail.empty() ? "" : ": " + result.detail);
    }
  }
  return text;
}

// What the page's window shows, as a PNG under the build tree, so anyone can see what ran.
void save_screenshot(const std::filesystem::path& file) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(item->data));
    if (surface == nullptr || !gdk_window_is_visible(surface)) {
      continue;
    }
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface), gdk_window_get_height(surface));
    ASSERT_NE(shot, nullptr);
    std::filesystem::create_directories(file.parent_path());
    EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr)) << file;
    g_object_unref(shot);
  }
  g_list_free(toplevels);
}

class PageTest : public shell::test::ShellTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(PageTest, EveryCasePasses) {
  const std::string page = GetParam();
  const std::string done_name = page + ": done";
  std::vector<CaseResult> results;
  commands["test_result"] = [&](const std::string& label, const nlohmann::json& args, const shell::Responder& responder) {
    if (label != page || !args.is_object()) {
      responder.reject("not a test result");
      return;
    }
    results.push_back({args.value("name", ""), args.value("ok", false), args.value("detail", "")});
    responder.resolve(nullptr);
  };
  start(page, "tests/" + page + ".html", {900, 1000});

  const bool done = spin_until([&] { return !results.empty() && results.back().name == done_name; }, 120s);
  spin_for(300ms);  // the last rows reach the screen
  save_screenshot(std::filesystem::path(TERVALO_PAGE_SHOTS) / (page + ".png"));

  ASSERT_TRUE(done) << "no \"" << done_name << "\" after " << results.size() << " reports" << failures_of(results);
  EXPECT_GT(results.size(), 1u) << "the page ran no case";
  EXPECT_TRUE(results.back().ok && failures_of(results).empty()) << results.back().detail << failures_of(results);
}

INSTANTIATE_TEST_SUITE_P(Pages, PageTest, ::testing::Values(TERVALO_TEST_PAGES),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace tervalo::app::test
