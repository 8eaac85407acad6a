#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "event_log.hpp"
#include "program_world.hpp"
#include "tervalo/core/viewer_connect.hpp"
#include "tervalo/rt/runtime.hpp"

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

// Polls the text of the focused page until it holds both lines; whether it did, and the last text.
std::pair<bool, std::string> shows_both(Desk& desk, const std::string& title, const std::string& one,
                                        const std::string& other) {
  std::string text;
  const bool both = wait_until([&] {
    text = desk.focused_page_text_of(title);
    return contains(text, one) && contains(text, other);
  });
  return {both, text};
}

// The viewer's toolbar ends in files, chat, full screen and the danger button: 38-pixel icon
// buttons 6 apart, the danger button 6 further off.
constexpr int TOOLBAR_CHAT_LEFT_OF_DANGER = 75;
constexpr int TOOLBAR_FILES_LEFT_OF_DANGER = 119;
// The files panel's folder field: in the 340-pixel side panel, under the 53-pixel toolbar and
// the panel's heading.
constexpr int PATH_FIELD_FROM_RIGHT = 120;
constexpr int PATH_FIELD_FROM_TOP = 129;

// Opens the viewer's files panel on a folder of the host and waits until its listing shows
// `expected`; the focus is left in the folder field.
bool show_host_folder(Desk& viewer, const std::filesystem::path& folder, const std::string& expected) {
  viewer.focus(VIEWER_WINDOW);
  const auto window = viewer.window(VIEWER_WINDOW);
  std::optional<Rect> danger;
  if (!window || !wait_until([&] { return (danger = danger_button(viewer, VIEWER_WINDOW, 60)).has_value(); })) return false;
  viewer.click(danger->x - TOOLBAR_FILES_LEFT_OF_DANGER, danger->y + danger->height / 2);
  if (!wait_until([&] { return contains(viewer.focused_page_text_of(VIEWER_WINDOW), "Enviar un archivo"); })) return false;
  const int field_x = window->x + window->width - PATH_FIELD_FROM_RIGHT, field_y = window->y + PATH_FIELD_FROM_TOP;
  viewer.click(field_x, field_y);
  viewer.key("ctrl+a BackSpace");
  viewer.type(folder.string());
  viewer.key("Return");
  // Back to a button of the panel, where select all takes the page.
  viewer.key("shift+Tab");
  const bool shown = wait_until([&] { return contains(viewer.focused_page_text_of(VIEWER_WINDOW), expected); });
  viewer.click(field_x, field_y);
  return shown;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool arrives_whole(const std::filesystem::path& path, const std::string& bytes) {
  return wait_until([&] { return file_bytes(path) == bytes; });
}

// Bytes no text or compression step would leave alone.
std::string random_bytes(std::size_t size) {
  std::mt19937 random(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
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

// What is left of the form "NNN NNN" in a page text once the IDs are taken out: the code.
std::string code_in(std::string text, const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    for (auto at = text.find(id); at != std::string::npos; at = text.find(id)) text.erase(at, id.size());
  }
  static const std::regex code(R"((?:^|[^0-9 ])([0-9]{3} [0-9]{3})(?![0-9]))");
  std::smatch m;
  return std::regex_search(text, m, code) ? m[1].str() : std::string();
}

TEST_F(Program, ApprovalShowsTheSameCodeOnBothScreens) {
  const std::vector<std::string> ids{host_->id().value_or(""), viewer_->id().value_or("")};
  ask_to_connect(ids[0], "");
  // The page texts as a person copies them.
  std::string viewer_code, host_code;
  EXPECT_TRUE(wait_until([&] { return !(viewer_code = code_in(viewer_desk_->focused_page_text_of(MAIN_WINDOW), ids)).empty(); }))
      << "no code on the viewer's connecting dialog";
  EXPECT_TRUE(wait_until([&] { return !(host_code = code_in(host_desk_->focused_page_text_of(MAIN_WINDOW), ids)).empty(); }))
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

// A peer of the test's own asks under the same name while the viewer copy's request is on the
// host's screen: the dialog keeps showing the first request, the answer goes to it, and only then
// the second request comes, to be answered on its own.
TEST_F(Program, ASecondRequestUnderTheSameNameWaitsItsTurn) {
  const std::vector<std::string> ids{host_->id().value_or(""), viewer_->id().value_or("")};
  ask_to_connect(ids[0], "");
  std::string first_code, host_text;
  ASSERT_TRUE(wait_until([&] { return !(first_code = code_in(viewer_desk_->focused_page_text_of(MAIN_WINDOW), ids)).empty(); }))
      << "no code on the viewer's connecting dialog";
  static const std::regex asking(R"(([^\n]+) \(desde [^)]*\) quiere ver)");
  std::smatch name;
  ASSERT_TRUE(wait_until([&] {
    host_text = host_desk_->focused_page_text_of(MAIN_WINDOW);
    return std::regex_search(host_text, name, asking) && code_in(host_text, ids) == first_code;
  })) << "the host shows no request with the viewer's code; its text:\n" << host_text;

  rt::Runtime runtime{1, 1};
  auto [tx, rx] = rt::unbounded_channel<core::ViewerEvent>();
  e2e::EventLog<core::ViewerEvent> events(runtime.executor(), std::move(rx));
  core::ViewerConfig config{.server = pair_->server(), .password = "", .viewer_name = name[1].str(),
                            .download_dir = work_ / "peer", .access_key = std::nullopt,
                            .target = std::stoull(std::regex_replace(ids[0], std::regex(" "), ""))};
  auto second = std::async(std::launch::async, [&, tx = std::move(tx)]() mutable {
    return runtime.block_on(core::viewer_connect(std::move(config), std::move(tx), runtime.blocking()));
  });
  const auto waiting = events.take<core::viewer_event::Waiting>(std::chrono::seconds(20));
  ASSERT_TRUE(waiting) << "the second request got no code";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  host_text = host_desk_->focused_page_text_of(MAIN_WINDOW);
  shoot("second-request-waits");
  EXPECT_EQ(code_in(host_text, ids), first_code) << "the dialog changed under the person's answer:\n" << host_text;

  host_desk_->focus(MAIN_WINDOW);
  host_desk_->key("Tab Return");
  EXPECT_TRUE(wait_until([&] { return canvas_rect().has_value(); }, std::chrono::seconds(20)))
      << "the allowed viewer copy shows no host screen";
  EXPECT_TRUE(wait_until([&] { return code_in(host_desk_->focused_page_text_of(MAIN_WINDOW), ids) == waiting->sas; },
                         std::chrono::seconds(20)))
      << "the second request does not come after the first was answered";
  shoot("second-request-shown");
  std::this_thread::sleep_for(std::chrono::seconds(2));  // its buttons take no answer meant for the first
  host_desk_->focus(MAIN_WINDOW);
  host_desk_->key("Return");  // the focus is on "Rechazar"
  ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the second request got no answer";
  auto let_in = second.get();
  EXPECT_FALSE(let_in.has_value()) << "the second request was let in";
  if (let_in) let_in->close();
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
  const auto [host_has, host_text] = shows_both(*host_desk_, MAIN_WINDOW, from_viewer, from_host);
  EXPECT_TRUE(host_has) << "the host's chat dialog shows:\n" << host_text;
  shoot("host-sent");

  viewer_desk_->focus(VIEWER_WINDOW);
  viewer_desk_->key("Tab");
  const auto [viewer_has, viewer_text] = shows_both(*viewer_desk_, VIEWER_WINDOW, from_viewer, from_host);
  EXPECT_TRUE(viewer_has) << "the viewer's chat panel shows:\n" << viewer_text;
  shoot("viewer-read");
}

TEST_F(Program, AFileUploadedFromTheViewerArrivesWhole) {
  ASSERT_TRUE(connect_and_show()) << "the viewer window does not show the host's screen";
  const auto sent = work_ / "to-send" / "informe final.bin";
  std::filesystem::create_directories(sent.parent_path());
  const std::string bytes = random_bytes(300 * 1024 + 7);
  std::ofstream(sent, std::ios::binary) << bytes;

  // The host's download folder is empty: from the folder field the next stop is the upload button.
  ASSERT_TRUE(show_host_folder(*viewer_desk_, work_ / "host-received", "Carpeta vacía")) << "no listing of the host's folder";
  viewer_desk_->key("Tab Return");
  const std::string dialog = "^Enviar archivos al equipo remoto$";
  ASSERT_TRUE(wait_until([&] { return viewer_desk_->window(dialog).has_value(); })) << "no file dialog";
  shoot("dialog");
  viewer_desk_->focus(dialog);
  viewer_desk_->key("ctrl+l");
  viewer_desk_->type(sent.string());
  // The location field's completion can take the first Return.
  for (int tries = 0; tries < 4 && viewer_desk_->window(dialog); ++tries) {
    viewer_desk_->focus(dialog);
    viewer_desk_->key("Return");
    wait_until([&] { return !viewer_desk_->window(dialog); }, std::chrono::seconds(3));
  }
  EXPECT_FALSE(viewer_desk_->window(dialog)) << "the file dialog does not take the file";
  // Received files go to a folder of the program's own inside the download folder.
  const auto arrived = work_ / "host-received" / "TERVALO Remote" / sent.filename();
  EXPECT_TRUE(arrives_whole(arrived, bytes)) << "the host's download folder holds " << file_bytes(arrived).size()
                                              << " bytes of " << bytes.size();
  shoot("uploaded");
}

TEST_F(Program, AFileDownloadedFromTheHostArrivesWhole) {
  ASSERT_TRUE(connect_and_show()) << "the viewer window does not show the host's screen";
  const auto shared = work_ / "host-files" / "datos.bin";
  std::filesystem::create_directories(shared.parent_path());
  const std::string bytes = random_bytes(200 * 1024 + 3);
  std::ofstream(shared, std::ios::binary) << bytes;

  // The folder's one entry follows the folder field.
  ASSERT_TRUE(show_host_folder(*viewer_desk_, shared.parent_path(), shared.filename().string()))
      << "no listing of the host's folder";
  viewer_desk_->key("Tab Return");
  const auto arrived = work_ / "viewer-received" / "TERVALO Remote" / shared.filename();
  EXPECT_TRUE(arrives_whole(arrived, bytes)) << "the viewer's download folder holds " << file_bytes(arrived).size()
                                              << " bytes of " << bytes.size();
  shoot("downloaded");
}

}  // namespace
}  // namespace tervalo::program_e2e
