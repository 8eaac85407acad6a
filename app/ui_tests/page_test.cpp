// Runs the page modules' test pages (app/ui/tests/) in WebKitGTK through the shell, on a headless
// desktop of their own. Each page reports every case as "test_result" {name, ok, detail} and ends
// with "<page>: done".
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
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

// Where the visible window's page starts on the screen.
std::pair<int, int> page_origin() {
  int x = 0;
  int y = 0;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(item->data));
    if (surface != nullptr && gdk_window_is_visible(surface)) gdk_window_get_origin(surface, &x, &y);
  }
  g_list_free(toplevels);
  return {x, y};
}

// A person's click at a point of the page, through XTest: the page sees it as real input.
bool click_at(int page_x, int page_y) {
  const auto [x, y] = page_origin();
  const std::string command =
      "xdotool mousemove " + std::to_string(x + page_x) + " " + std::to_string(y + page_y) + " click 1";
  return std::system(command.c_str()) == 0;
}

// A page file as the shell serves it, for a test page to open with a back end of its own.
std::optional<std::string> page_markup(const std::string& file) {
  if (file.find('/') != std::string::npos) return std::nullopt;
  GBytes* bytes = g_resources_lookup_data(("/tervalo/pages/" + file).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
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
  commands["test_click"] = [](const std::string&, const nlohmann::json& args, const shell::Responder& responder) {
    if (!args.is_object() || !args.contains("x") || !args.contains("y") || !args["x"].is_number_integer() ||
        !args["y"].is_number_integer() || !click_at(args["x"].get<int>(), args["y"].get<int>())) {
      responder.reject("no click");
      return;
    }
    responder.resolve(nullptr);
  };
  commands["test_page_markup"] = [](const std::string&, const nlohmann::json& args, const shell::Responder& responder) {
    auto markup = args.is_object() && args.contains("file") && args["file"].is_string()
                      ? page_markup(args["file"].get<std::string>())
                      : std::nullopt;
    if (!markup) {
      responder.reject("no such page");
      return;
    }
    responder.resolve(*markup);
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
