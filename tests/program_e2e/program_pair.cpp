/*
 * Brings up a relay, two screens and two program copies, then drives the copies by synthetic
 * clicks, keys and copied page text. Startup runs in a fixed order, because each step uses what
 * the one before it set up, and the first failure ends it with an error text. After that,
 * connecting reads the ID and password off the host's page, types them into the viewer's form and
 * looks for the host's painted border on the viewer's screen. The rectangle found there is what
 * later turns host coordinates into viewer coordinates.
 */
#include "program_pair.hpp"

#include <regex>

#include "tervalo/testing/loopback_port.hpp"

namespace tervalo::program_e2e {

std::expected<std::unique_ptr<ProgramPair>, std::string> ProgramPair::start(ProgramPairOptions options) {
  // The constructor is private, so std::make_unique cannot reach it. When start_all fails, the
  // half-built pair is destroyed here with whatever it had already stored, in reverse order of
  // declaration: the copies before the relay, the desks and the buses.
  std::unique_ptr<ProgramPair> pair(new ProgramPair(std::move(options)));
  if (auto started = pair->start_all(); !started) return std::unexpected(started.error());
  return pair;
}

std::expected<void, std::string> ProgramPair::start_all() {
  const auto& work = options_.work;
  std::error_code ec;
  // A received file left by an earlier run would pass for one that has just arrived. Both folders
  // are emptied before either is created, so the shots folder may lie inside the work folder.
  std::filesystem::remove_all(work, ec);
  std::filesystem::remove_all(options_.shots, ec);
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(options_.shots);

  auto host_bus = testing::SessionBus::start();
  if (!host_bus) return std::unexpected(host_bus.error());
  host_bus_ = std::move(*host_bus);
  auto viewer_bus = testing::SessionBus::start();
  if (!viewer_bus) return std::unexpected(viewer_bus.error());
  viewer_bus_ = std::move(*viewer_bus);
  const int host_width = options_.host_width, host_height = options_.host_height;
  auto host_desk = Desk::start("host", {.width = static_cast<std::uint32_t>(host_width),
                                        .height = static_cast<std::uint32_t>(host_height)});
  if (!host_desk) return std::unexpected(host_desk.error());
  host_desk_ = std::move(*host_desk);
  auto viewer_desk = Desk::start("viewer", {.width = 1600, .height = 1000});
  if (!viewer_desk) return std::unexpected(viewer_desk.error());
  viewer_desk_ = std::move(*viewer_desk);

  const std::uint16_t port = testing::free_loopback_port();
  const std::string server = "127.0.0.1:" + std::to_string(port);
  server_ = server;
  auto relay = ChildProcess::start({TERVALO_RELAY_BINARY, "--listen", server}, {}, work / "relay.log");
  if (!relay) return std::unexpected(relay.error());
  relay_ = std::move(*relay);
  // The copies start only once the port accepts connections, so neither meets a relay that is not
  // up yet.
  if (!wait_until([&] { return testing::loopback_port_accepts(port); })) {
    return std::unexpected("the relay does not listen on " + server);
  }

  auto& hx = host_desk_->x();
  // The whole screen takes the frame colour, then the inside is painted over 16 pixels in from
  // each edge, which leaves the border canvas_rect searches for.
  hx.fill_rect(0, 0, host_width, host_height, HOST_FRAME_COLOUR);
  hx.fill_rect(16, 16, host_width - 32, host_height - 32, 0x203040);
  const std::uint32_t blocks[] = {0xe03020, 0x20c040, 0x2050e0, 0xf0d020};
  // On a 1280x800 host the blocks start at x 980 and at y 60, 230, 400 and 570. The last ends at y
  // 710, clear of the bottom border, which begins at 784; a block over the border would break its
  // colour.
  for (int i = 0; i < 4; ++i) hx.fill_rect(host_width - 300, 60 + i * 170, 240, 140, blocks[i]);

  const nlohmann::json host_settings{{"server", server}, {"download_dir", (work / "host-received").string()}};
  const nlohmann::json viewer_settings{{"server", server},
                                       {"quality", options_.viewer_quality},
                                       {"download_dir", (work / "viewer-received").string()}};
  std::filesystem::create_directories(work / "host-received");
  std::filesystem::create_directories(work / "viewer-received");
  auto host = ProgramCopy::start(work / "host", host_desk_->display(), host_bus_->address(), host_settings);
  if (!host) return std::unexpected(host.error());
  host_ = std::move(*host);
  auto viewer = ProgramCopy::start(work / "viewer", viewer_desk_->display(), viewer_bus_->address(), viewer_settings);
  if (!viewer) return std::unexpected(viewer.error());
  viewer_ = std::move(*viewer);

  // Later steps compare page text with these IDs, so a pair without both is not handed out.
  if (!wait_until([&] { return host_->id().has_value() && viewer_->id().has_value(); })) {
    return std::unexpected("no identity in the logs:\n" + host_->log_text() + viewer_->log_text());
  }
  if (!wait_until([&] { return host_desk_->window(MAIN_WINDOW) && viewer_desk_->window(MAIN_WINDOW); })) {
    return std::unexpected(std::string("the main windows do not open"));
  }
  shoot("started");
  return {};
}

void ProgramPair::shoot(const std::string& step) {
  char prefix[16];
  // The number goes up once a call, so both screens of a step share it: the first call gives
  // 01-started-host.jpg and 01-started-viewer.jpg.
  std::snprintf(prefix, sizeof prefix, "%02d-", ++shot_number_);
  host_desk_->grab().write_jpeg(options_.shots / (prefix + step + "-host.jpg"));
  viewer_desk_->grab().write_jpeg(options_.shots / (prefix + step + "-viewer.jpg"));
}

std::expected<std::pair<std::string, std::string>, std::string> ProgramPair::host_credentials() {
  // The labels may come upper-cased; icase covers only ASCII letters.
  static const std::regex credentials(R"(Tu ID\s+([0-9]{3} [0-9]{3} [0-9]{3})[\s\S]*?Contrase(?:ñ|Ñ)a\s+(\S+))",
                                      std::regex::icase);
  // The match holds iterators into text, so text lives outside the lambda and must stay unchanged
  // until the groups are copied out.
  std::smatch m;
  std::string text;
  const bool shown = wait_until([&] {
    text = host_desk_->page_text_of(MAIN_WINDOW);
    // A password containing '-' does not count as shown, and polling goes on.
    return std::regex_search(text, m, credentials) && m[2].str().find('-') == std::string::npos;
  });
  if (!shown) return std::unexpected("the host's page shows no credentials; its text:\n" + text);
  return std::pair{m[1].str(), m[2].str()};
}

std::expected<void, std::string> ProgramPair::ask_to_connect(const std::string& id, const std::string& password) {
  // Typing before the page holds its state loses keys: wait until it shows this copy's own ID.
  const std::string own_id = viewer_->id().value_or("?");
  // A timeout here does not stop the typing; it is reported only at the end, so the caller can
  // still see whether the connection came up.
  const bool ready =
      wait_until([&] { return viewer_desk_->page_text_of(MAIN_WINDOW).find(own_id) != std::string::npos; });
  // The ID field: the first field of the form in the window's right part.
  const auto at = viewer_desk_->window(MAIN_WINDOW);
  if (!at) return std::unexpected(std::string("the viewer's main window is gone"));
  viewer_desk_->click(at->x + at->width * 71 / 100, at->y + 157);
  // Clears what an earlier attempt may have left in the field.
  viewer_desk_->key("ctrl+a BackSpace");
  viewer_desk_->type(id);
  viewer_desk_->key("Tab");
  // With no password the field is skipped, and the request then waits for approval on the host's
  // screen.
  if (!password.empty()) viewer_desk_->type(password);
  viewer_desk_->key("Return");
  if (!ready) return std::unexpected(std::string("the viewer's page does not show its ID"));
  return {};
}

std::optional<Rect> ProgramPair::canvas_rect() {
  auto window = viewer_desk_->window(VIEWER_WINDOW);
  if (!window) return std::nullopt;
  // The tolerance of 40 a channel leaves room for border pixels altered on their way to the
  // canvas. In a 1200x900 window, bounds under 400 wide or 300 high are refused as a partial
  // border.
  auto bounds = bounds_of_colour(viewer_desk_->grab().crop(*window), HOST_FRAME_COLOUR, 40);
  // The border shows whole once the first frame is drawn.
  if (!bounds || bounds->width < window->width / 3 || bounds->height < window->height / 3) return std::nullopt;
  // The bounds are relative to the cropped window; adding its origin makes them screen
  // coordinates, ready for clicks.
  return Rect{window->x + bounds->x, window->y + bounds->y, bounds->width, bounds->height};
}

std::expected<Rect, std::string> ProgramPair::connect_and_show() {
  const auto credentials = host_credentials();
  if (!credentials) return std::unexpected(credentials.error());
  const auto& [id, password] = *credentials;
  if (id != host_->id().value_or("")) return std::unexpected("the page shows the ID " + id + ", the log another");
  if (password.empty()) return std::unexpected(std::string("no password on the host's page"));
  const auto asked = ask_to_connect(id, password);
  shoot("connect-typed");
  std::optional<Rect> canvas;
  // The lambda keeps its last result in canvas, so the wait's own return value is not needed.
  wait_until([&] { return (canvas = canvas_rect()).has_value(); });
  shoot("connected");
  // A canvas that appears outweighs an error from the typing; without one, that error is the more
  // exact reason and is given first.
  if (!canvas) return std::unexpected(asked ? "the viewer window does not show the host's screen" : asked.error());
  return *canvas;
}

std::pair<int, int> ProgramPair::on_canvas(const Rect& canvas, int host_x, int host_y) const {
  // Adding half the canvas size aims at the middle of the host pixel, not its edge. With a
  // 960-pixel canvas at x 100 and a 1280-pixel host, host x 200 gives 100 + (192000 + 480) / 1280
  // = 250.
  return {canvas.x + (host_x * canvas.width + canvas.width / 2) / options_.host_width,
          canvas.y + (host_y * canvas.height + canvas.height / 2) / options_.host_height};
}

}  // namespace tervalo::program_e2e
