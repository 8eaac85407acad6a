#include "program_world.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

namespace tervalo::program_e2e {

namespace {

// A loopback port free right now, for the relay.
int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

bool accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return ok;
}

std::string test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

void ProgramWorld::SetUp() {
#if defined(__SANITIZE_THREAD__)
  // GLib, GTK and WebKit are not built for the thread sanitizer.
  GTEST_SKIP() << "GTK and WebKit cannot run under the thread sanitizer";
#endif
  work_ = std::filesystem::path(TERVALO_PROGRAM_E2E_WORK) / test_name();
  shots_ = std::filesystem::path(TERVALO_PROGRAM_E2E_SHOTS) / test_name();
  std::error_code ec;
  std::filesystem::remove_all(work_, ec);
  std::filesystem::remove_all(shots_, ec);
  std::filesystem::create_directories(work_);
  std::filesystem::create_directories(shots_);

  auto host_bus = testing::SessionBus::start();
  ASSERT_TRUE(host_bus) << host_bus.error();
  host_bus_ = std::move(*host_bus);
  auto viewer_bus = testing::SessionBus::start();
  ASSERT_TRUE(viewer_bus) << viewer_bus.error();
  viewer_bus_ = std::move(*viewer_bus);
  auto host_desk = Desk::start("host", {.width = static_cast<std::uint32_t>(host_width_),
                                        .height = static_cast<std::uint32_t>(host_height_)});
  ASSERT_TRUE(host_desk) << host_desk.error();
  host_desk_ = std::move(*host_desk);
  auto viewer_desk = Desk::start("viewer", {.width = 1600, .height = 1000});
  ASSERT_TRUE(viewer_desk) << viewer_desk.error();
  viewer_desk_ = std::move(*viewer_desk);

  const int port = free_port();
  const std::string server = "127.0.0.1:" + std::to_string(port);
  auto relay = ChildProcess::start({TERVALO_RELAY_BINARY, "--listen", server}, {}, work_ / "relay.log");
  ASSERT_TRUE(relay) << relay.error();
  relay_ = std::move(*relay);
  ASSERT_TRUE(wait_until([&] { return accepts(port); })) << "the relay does not listen on " << server;

  // Something distinctive on the host screen: a border to find the canvas by, and blocks inside.
  auto& hx = host_desk_->x();
  hx.fill_rect(0, 0, host_width_, host_height_, HOST_FRAME_COLOUR);
  hx.fill_rect(16, 16, host_width_ - 32, host_height_ - 32, 0x203040);
  const std::uint32_t blocks[] = {0xe03020, 0x20c040, 0x2050e0, 0xf0d020};
  for (int i = 0; i < 4; ++i) hx.fill_rect(host_width_ - 300, 60 + i * 170, 240, 140, blocks[i]);

  const nlohmann::json host_settings{{"server", server}, {"download_dir", (work_ / "host-received").string()}};
  const nlohmann::json viewer_settings{
      {"server", server}, {"quality", viewer_quality_}, {"download_dir", (work_ / "viewer-received").string()}};
  std::filesystem::create_directories(work_ / "host-received");
  std::filesystem::create_directories(work_ / "viewer-received");
  auto host = ProgramCopy::start(work_ / "host", host_desk_->display(), host_bus_->address(), host_settings);
  ASSERT_TRUE(host) << host.error();
  host_ = std::move(*host);
  auto viewer = ProgramCopy::start(work_ / "viewer", viewer_desk_->display(), viewer_bus_->address(), viewer_settings);
  ASSERT_TRUE(viewer) << viewer.error();
  viewer_ = std::move(*viewer);

  ASSERT_TRUE(wait_until([&] { return host_->id().has_value() && viewer_->id().has_value(); }))
      << "no identity in the logs:\n" << host_->log_text() << viewer_->log_text();
  ASSERT_TRUE(wait_until([&] { return host_desk_->window(MAIN_WINDOW) && viewer_desk_->window(MAIN_WINDOW); }))
      << "the main windows do not open";
  shoot("started");
}

void ProgramWorld::TearDown() {
  if (viewer_desk_ && host_desk_) shoot("end");
  viewer_.reset();
  host_.reset();
  relay_.reset();
}

void ProgramWorld::shoot(const std::string& step) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%02d-", ++shot_number_);
  host_desk_->grab().write_jpeg(shots_ / (prefix + step + "-host.jpg"));
  viewer_desk_->grab().write_jpeg(shots_ / (prefix + step + "-viewer.jpg"));
}

std::pair<std::string, std::string> ProgramWorld::host_credentials() {
  // The labels may come upper-cased; icase covers only ASCII letters.
  static const std::regex credentials(R"(Tu ID\s+([0-9]{3} [0-9]{3} [0-9]{3})[\s\S]*?Contrase(?:ñ|Ñ)a\s+(\S+))",
                                      std::regex::icase);
  std::smatch m;
  std::string text;
  const bool shown = wait_until([&] {
    text = host_desk_->page_text_of(MAIN_WINDOW);
    return std::regex_search(text, m, credentials) && m[2].str().find('-') == std::string::npos;
  });
  if (!shown) {
    ADD_FAILURE() << "the host's page shows no credentials; its text:\n" << text;
    return {};
  }
  return {m[1].str(), m[2].str()};
}

void ProgramWorld::ask_to_connect(const std::string& id, const std::string& password) {
  // Typing before the page holds its state loses keys: wait until it shows this copy's own ID.
  const std::string own_id = viewer_->id().value_or("?");
  EXPECT_TRUE(wait_until([&] { return viewer_desk_->page_text_of(MAIN_WINDOW).find(own_id) != std::string::npos; }))
      << "the viewer's page does not show its ID";
  // The ID field: the first field of the form in the window's right part.
  const auto at = viewer_desk_->window(MAIN_WINDOW);
  if (!at) return;
  viewer_desk_->click(at->x + at->width * 71 / 100, at->y + 157);
  viewer_desk_->key("ctrl+a BackSpace");
  viewer_desk_->type(id);
  viewer_desk_->key("Tab");
  if (!password.empty()) viewer_desk_->type(password);
  viewer_desk_->key("Return");
}

std::optional<Rect> ProgramWorld::canvas_rect() {
  auto window = viewer_desk_->window(VIEWER_WINDOW);
  if (!window) return std::nullopt;
  auto bounds = bounds_of_colour(viewer_desk_->grab().crop(*window), HOST_FRAME_COLOUR, 40);
  // The border shows whole once the first frame is drawn.
  if (!bounds || bounds->width < window->width / 3 || bounds->height < window->height / 3) return std::nullopt;
  return Rect{window->x + bounds->x, window->y + bounds->y, bounds->width, bounds->height};
}

std::optional<Rect> ProgramWorld::connect_and_show() {
  const auto [id, password] = host_credentials();
  EXPECT_EQ(id, host_->id().value_or("")) << "the page and the log disagree on the ID";
  if (password.empty()) {
    ADD_FAILURE() << "no password on the host's page";
    return std::nullopt;
  }
  ask_to_connect(id, password);
  shoot("connect-typed");
  std::optional<Rect> canvas;
  wait_until([&] { return (canvas = canvas_rect()).has_value(); });
  shoot("connected");
  return canvas;
}

std::pair<int, int> ProgramWorld::on_canvas(const Rect& canvas, int host_x, int host_y) const {
  return {canvas.x + (host_x * canvas.width + canvas.width / 2) / host_width_,
          canvas.y + (host_y * canvas.height + canvas.height / 2) / host_height_};
}

}  // namespace tervalo::program_e2e
