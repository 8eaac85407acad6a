#include "e2e_world.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "tervalo/platform/x11/x11_platform.hpp"
#include "tervalo/proto/crypto.hpp"
#include "tervalo/proto/identity.hpp"

namespace tervalo::e2e {

namespace fs = std::filesystem;

namespace {

// The process id keeps parallel runs apart. Parameterized tests have slashes in their names, which
// would make nested folders: suite A/B with test C/0 gives A_B-C_0. Outside a running test the
// name is "bench".
fs::path test_folder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "-" + info->name() : "bench";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return fs::temp_directory_path() / ("tervalo-e2e-" + std::to_string(::getpid()) + "-" + name);
}

}  // namespace

World::World(const WorldOptions& options) : options_(options), folder_(test_folder()) {
  // The relay runs in this process and splices between sockets, which cannot ask for MSG_NOSIGNAL.
  std::signal(SIGPIPE, SIG_IGN);
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  auto xvfb = testing::XvfbServer::start({options_.width, options_.height});
  if (!xvfb) {
    why_not_ = xvfb.error();
    without_x_server_ = !testing::XvfbServer::installed();
    return;
  }
  xvfb_ = std::move(*xvfb);
  if (!start_relay()) return;

  // A typed character's temporary key mapping stays long enough for a busy test client to read it.
  auto platform = platform::x11::make_x11_platform({.display = xvfb_->display_name(), .text_settle = 250ms});
  core::HostConfig config;
  config.server = server_address();
  config.access_key = options_.host_access_key ? options_.host_access_key : options_.access_key;
  config.hostname = "equipo-e2e";
  config.os = platform->os_text;
  config.app_version = "0.1.0";
  config.otp = kOtp;
  config.download_dir = folder_ / "host-descargas";
  config.update_public_key = options_.update_public_key;
  config.build = options_.build;
  config.allow = {.approval = options_.allow_approval, .input = true, .clipboard = true, .files = true};

  proto::crypto::Key32 seed;
  proto::crypto::random_bytes(seed);
  auto [tx, rx] = rt::unbounded_channel<core::HostEvent>();
  host_events_ = std::make_unique<EventLog<core::HostEvent>>(runtime_.executor(), std::move(rx));
  host_ = std::make_shared<core::HostShared>(proto::identity_from_seed(seed), std::move(config), std::move(platform),
                                             std::move(tx), runtime_.blocking());
  host_->set_permanent_verifier(kPermanent);

  core::ServerLinkOptions link;
  link.timings.reconnect_min = 100ms;
  link.timings.reconnect_max = 400ms;
  link.update_folder = folder_ / "actualizaciones";
  link.run_session = [timings = options_.session_timings](std::shared_ptr<core::HostShared> shared,
                                                          std::shared_ptr<asio::ip::tcp::socket> socket,
                                                          std::string from) {
    return core::host_session(std::move(shared), std::move(socket), std::move(from), timings);
  };
  link_ = rt::AbortOnDrop<void>(rt::spawn(runtime_.executor(), core::server_link(host_, std::move(link))));

  auto online = host_events_->take<core::host_event::Online>(20s);
  if (!online) {
    why_not_ = "the host did not come online";
    return;
  }
  host_id_ = online->id;
  ready_ = true;
}

World::~World() {
  // Everything that holds the host's state ends while the runtime still runs, so the host's event
  // queue is released before the tasks that wait on it are torn down.
  if (link_->valid()) {
    link_->abort();
    // The task is passed as a parameter because a coroutine lambda's captures live in the closure
    // object, not in the coroutine frame.
    runtime_.block_on([](rt::Task<void>& link) -> asio::awaitable<void> { co_await link.join_for(5s); }(link_.task()));
  }
  if (relay_) relay_->stop();
  // Running sessions hold their own references to the host; this waits up to 5 s (100 times 50 ms)
  // until only this one is left. host_ is null if set-up stopped early.
  for (int i = 0; i < 100 && host_ && host_.use_count() > 1; ++i) std::this_thread::sleep_for(50ms);
  host_.reset();
  host_events_.reset();
  runtime_.stop();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(folder_, ec);
}

bool World::start_relay() {
  server::RelayConfig config;
  // On the first start the port is 0 and the system picks a free one, which is stored below. A
  // restart asks for that same number, so the addresses already handed out stay valid.
  config.listen = asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), relay_port_);
  config.access_key = options_.access_key;
  config.update = options_.update;
  config.limits = options_.relay_limits;
  config.threads = 2;
  auto relay = server::RelayServer::start(std::move(config));
  if (!relay) {
    why_not_ = relay.error();
    return false;
  }
  relay_ = std::move(*relay);
  relay_port_ = relay_->local_endpoint().port();
  return true;
}

std::string World::server_address() const { return "127.0.0.1:" + std::to_string(relay_port_); }

void World::stop_relay() {
  if (relay_) relay_->stop();
  relay_.reset();
}

bool World::restart_relay() { return start_relay(); }

core::ViewerConfig World::viewer_config(std::string password) const {
  core::ViewerConfig c;
  c.server = server_address();
  c.password = std::move(password);
  c.viewer_name = "técnico-e2e";
  c.download_dir = folder_ / "visor-descargas";
  c.access_key = options_.access_key;
  c.target = host_id_;
  return c;
}

// The sender moves into the attempt, so the event queue can close once the attempt and its session
// are done with it. The thread uses this World, which must outlive it; destroying an unfinished
// future from std::async waits for the thread.
PendingViewer World::connect_async(core::ViewerConfig config, core::ViewerTimings timings) {
  auto [tx, rx] = rt::unbounded_channel<core::ViewerEvent>();
  PendingViewer p;
  p.events = std::make_unique<EventLog<core::ViewerEvent>>(runtime_.executor(), std::move(rx));
  p.result = std::async(std::launch::async, [this, config = std::move(config), tx = std::move(tx), timings]() mutable {
    return runtime_.block_on(core::viewer_connect(std::move(config), std::move(tx), runtime_.blocking(), timings));
  });
  return p;
}

// Blocks until the attempt ends, so it does not suit a test that must act in the meantime, such as
// answering an approval.
Viewer World::connect(core::ViewerConfig config, core::ViewerTimings timings) {
  auto p = connect_async(std::move(config), timings);
  auto result = p.result.get();
  return Viewer{std::move(result), std::move(p.events)};
}

}  // namespace tervalo::e2e
