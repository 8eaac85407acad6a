#include <gtest/gtest.h>

#include <regex>

#include "program_world.hpp"

namespace tervalo::program_e2e {
namespace {

using Program = ProgramWorld;

// Copied page text keeps the pages' upper-casing: ASCII case does not count.
bool contains(std::string text, std::string part) {
  for (auto* s : {&text, &part}) {
    for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text.find(part) != std::string::npos;
}

TEST_F(Program, ViewerWindowShowsTheHostScreen) {
  const auto canvas = connect_and_show();
  ASSERT_TRUE(canvas) << "the viewer window does not show the host's screen";
  // The canvas scales the image with a filter of its own: both sides are compared at a quarter of
  // the canvas's size, where filters and a pixel of misplacement no longer count. Toasts over the
  // canvas fade and late frames arrive, so the bound is polled.
  const int w = canvas->width / 4, h = canvas->height / 4;
  double last = 0;
  EXPECT_TRUE(wait_until([&] {
    const Image shown = viewer_desk_->grab().crop(*canvas).scaled(w, h);
    const Image host = host_desk_->grab().scaled(w, h);
    return (last = psnr(shown, host)) > 25.0;
  })) << "PSNR " << last << " dB on a canvas of " << canvas->width << "x" << canvas->height;
  shoot("compared");
}

TEST_F(Program, PointerMoveAndClickLandOnTheHost) {
  const auto canvas = connect_and_show();
  ASSERT_TRUE(canvas) << "the viewer window does not show the host's screen";
  e2e::InputWindow target(host_desk_->display(), 300, 250, 400, 300);
  ASSERT_TRUE(target.ok());
  // One canvas pixel covers this many host pixels, and a pointer lands within it.
  const int slack = host_width_ / canvas->width + 2;
  auto near = [&](int x, int y, int want_x, int want_y) { return std::abs(x - want_x) <= slack && std::abs(y - want_y) <= slack; };

  viewer_desk_->focus(VIEWER_WINDOW);
  const auto [mx, my] = on_canvas(*canvas, 200, 150);
  viewer_desk_->move(mx, my);
  EXPECT_TRUE(wait_until([&] {
    auto p = host_desk_->x().pointer_position();
    return p && near(p->x, p->y, 200, 150);
  })) << "host pointer at " << host_desk_->x().pointer_position().value_or(testing::PointerPosition{}).x;

  const auto [cx, cy] = on_canvas(*canvas, 500, 400);
  viewer_desk_->click(cx, cy);
  EXPECT_TRUE(wait_until([&] {
    const auto clicks = target.clicks();
    return !clicks.empty() && clicks.back().button == 1 && near(clicks.back().x, clicks.back().y, 500, 400);
  })) << target.clicks().size() << " clicks on the host window";
  shoot("clicked");
}

TEST_F(Program, KeysAndTextReachAHostWindow) {
  const auto canvas = connect_and_show();
  ASSERT_TRUE(canvas) << "the viewer window does not show the host's screen";
  e2e::InputWindow target(host_desk_->display(), 300, 250, 400, 300);
  ASSERT_TRUE(target.ok());
  viewer_desk_->focus(VIEWER_WINDOW);
  const auto [cx, cy] = on_canvas(*canvas, 500, 400);
  viewer_desk_->click(cx, cy);
  // Keys with a place on the keyboard, then characters that have none on this layout.
  viewer_desk_->type("Hola 42");
  viewer_desk_->type("ñé€ü");
  const std::u32string want = U"Hola 42ñé€ü";
  EXPECT_TRUE(wait_until([&] { return target.typed() == want; }))
      << target.typed().size() << " characters arrived of " << want.size();
  shoot("typed");
}

TEST_F(Program, ClosingTheViewerWindowEndsTheSessionOnTheHost) {
  ASSERT_TRUE(connect_and_show()) << "the viewer window does not show the host's screen";
  const std::string connected = "Conectado ahora";
  EXPECT_TRUE(wait_until([&] { return contains(host_desk_->page_text_of(MAIN_WINDOW), connected); }))
      << "the host's page lists no session";
  ASSERT_TRUE(viewer_desk_->close(VIEWER_WINDOW));
  EXPECT_TRUE(wait_until([&] { return !viewer_desk_->window(VIEWER_WINDOW); })) << "the viewer window stays";
  std::string text;
  EXPECT_TRUE(wait_until([&] {
    text = host_desk_->page_text_of(MAIN_WINDOW);
    return contains(text, "Tu ID") && !contains(text, connected);
  })) << "the host's page still lists the session:\n" << text;
  shoot("closed");
}

TEST_F(Program, ApprovalShowsTheSameCodeOnBothScreens) {
  const std::string host_id = host_->id().value_or("");
  const std::string viewer_id = viewer_->id().value_or("");
  ask_to_connect(host_id, "");
  // The page texts as a person copies them, the two IDs taken out: what is left of the form
  // "NNN NNN" is the code.
  auto code_in = [&](std::string text) {
    for (const auto& id : {host_id, viewer_id}) {
      for (auto at = text.find(id); at != std::string::npos; at = text.find(id)) text.erase(at, id.size());
    }
    static const std::regex code(R"((?:^|[^0-9 ])([0-9]{3} [0-9]{3})(?![0-9]))");
    std::smatch m;
    return std::regex_search(text, m, code) ? m[1].str() : std::string();
  };
  std::string viewer_code, host_code;
  EXPECT_TRUE(wait_until([&] { return !(viewer_code = code_in(viewer_desk_->focused_page_text_of(MAIN_WINDOW))).empty(); }))
      << "no code on the viewer's connecting dialog";
  EXPECT_TRUE(wait_until([&] { return !(host_code = code_in(host_desk_->focused_page_text_of(MAIN_WINDOW))).empty(); }))
      << "no code on the host's approval dialog";
  shoot("codes");
  EXPECT_EQ(viewer_code, host_code);
  // The dialog's focus is on "Rechazar"; the next button allows.
  host_desk_->focus(MAIN_WINDOW);
  host_desk_->key("Tab Return");
  std::optional<Rect> canvas;
  EXPECT_TRUE(wait_until([&] { return (canvas = canvas_rect()).has_value(); })) << "no viewer window after the approval";
  shoot("approved");
}

}  // namespace
}  // namespace tervalo::program_e2e
