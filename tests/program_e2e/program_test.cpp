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

// The red of the danger buttons ("Desconectar"), the one thing of that colour on either page.
constexpr std::uint32_t DANGER_COLOUR = 0xc2362b;

// Where a window shows its danger button, looked for in its top `rows` rows.
std::optional<Rect> danger_button(Desk& desk, const std::string& title, int rows) {
  auto window = desk.window(title);
  if (!window) return std::nullopt;
  window->height = std::min(window->height, rows);
  const auto r = bounds_of_colour(desk.grab().crop(*window), DANGER_COLOUR, 10);
  if (!r) return std::nullopt;
  return Rect{window->x + r->x, window->y + r->y, r->width, r->height};
}

// The viewer's toolbar ends in chat, full screen and the danger button: 38-pixel icon
// buttons 6 apart, the danger button 6 further off.
constexpr int TOOLBAR_CHAT_LEFT_OF_DANGER = 75;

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

TEST_F(Program, ChatLinesCrossBothWays) {
  ASSERT_TRUE(connect_and_show()) << "the viewer window does not show the host's screen";
  EXPECT_TRUE(wait_until([&] { return contains(host_desk_->page_text_of(MAIN_WINDOW), "Conectado ahora"); }))
      << "the host's page lists no session";
  const std::string from_viewer = "Hola, ¿me ves? Soy el técnico";
  const std::string from_host = "Sí, te veo: adelante ñ";

  viewer_desk_->focus(VIEWER_WINDOW);
  std::optional<Rect> viewer_danger;
  ASSERT_TRUE(wait_until([&] { return (viewer_danger = danger_button(*viewer_desk_, VIEWER_WINDOW, 60)).has_value(); }))
      << "no toolbar on the viewer window";
  viewer_desk_->click(viewer_danger->x - TOOLBAR_CHAT_LEFT_OF_DANGER, viewer_danger->y + viewer_danger->height / 2);
  // The panel puts the focus in its field.
  viewer_desk_->type(from_viewer);
  viewer_desk_->key("Return");
  shoot("viewer-sent");

  // The session card's "Chat" button sits just left of its "Desconectar".
  std::optional<Rect> host_danger;
  ASSERT_TRUE(wait_until([&] { return (host_danger = danger_button(*host_desk_, MAIN_WINDOW, host_height_)).has_value(); }))
      << "no session card on the host's page";
  host_desk_->focus(MAIN_WINDOW);
  host_desk_->click(host_danger->x - 30, host_danger->y + host_danger->height / 2);
  host_desk_->type(from_host);
  host_desk_->key("Return");
  // From the field to "Enviar": select all then takes the dialog, not the field.
  host_desk_->key("Tab");
  std::string host_text;
  EXPECT_TRUE(wait_until([&] {
    host_text = host_desk_->focused_page_text_of(MAIN_WINDOW);
    return contains(host_text, from_viewer) && contains(host_text, from_host);
  })) << "the host's chat dialog shows:\n" << host_text;
  shoot("host-sent");

  viewer_desk_->focus(VIEWER_WINDOW);
  viewer_desk_->key("Tab");
  std::string viewer_text;
  EXPECT_TRUE(wait_until([&] {
    viewer_text = viewer_desk_->focused_page_text_of(VIEWER_WINDOW);
    return contains(viewer_text, from_host) && contains(viewer_text, from_viewer);
  })) << "the viewer's chat panel shows:\n" << viewer_text;
  shoot("viewer-read");
}

}  // namespace
}  // namespace tervalo::program_e2e
