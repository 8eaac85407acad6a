// viewer_connect against a scripted server and host on loopback: every way it can end before the
// session runs, and abandoning it half-way.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "sealed_pair.hpp"
#include "tervalo/core/handshake.hpp"
#include "tervalo/core/viewer_connect.hpp"
#include "tervalo/proto/frame.hpp"

namespace tervalo::core {
namespace {

using namespace std::chrono_literals;
namespace msg = proto::session;
using Kind = ConnectError::Kind;
using testing::run_on;
using Socket = asio::ip::tcp::socket;

constexpr const char* kOtp = "ABCD2345";

// What the scripted peer does once it has read Connect.
struct Script {
  std::optional<proto::ServerMsg> reply;  // none: Paired, then the host's handshake
  std::vector<proto::SessionMsg> after;   // sealed messages once the handshake is done
  rt::Clock::duration deaf_for{};         // then reads nothing for this long
  rt::Clock::duration silent_for{};       // instead of any reply: says nothing until the viewer leaves or this passes
};

class ViewerConnectTest : public ::testing::Test {
 protected:
  ViewerConnectTest() : acceptor_(runtime_.context(), {asio::ip::make_address("127.0.0.1"), 0}) {}

  // Plays the server (and, after Paired, the host) on one accepted connection. Resolves with
  // whether the peer then saw the end of the stream.
  std::future<bool> serve(Script script) {
    return std::async(std::launch::async, [this, script = std::move(script)] {
      auto socket = std::make_shared<Socket>(asio::make_strand(runtime_.context()));
      acceptor_.accept(*socket);
      return run_on(socket->get_executor(), play(socket, script, auth_failures_, host_saw_bye_));
    });
  }

  static asio::awaitable<bool> play(std::shared_ptr<Socket> socket, Script script, AuthFailureLog& log,
                                    std::atomic<bool>& saw_bye) {
    auto connect = co_await proto::read_msg<proto::ClientMsg>(*socket);
    if (!connect || !std::holds_alternative<proto::client::Connect>(*connect)) co_return false;
    if (script.silent_for > rt::Clock::duration::zero()) {
      auto read = proto::read_msg<proto::ClientMsg>(*socket);
      auto left = co_await rt::with_timeout(script.silent_for, std::move(read));
      co_return left && !*left && left->error().kind() == proto::WireError::Kind::Closed;
    }
    if (script.reply) {
      co_await proto::write_msg(*socket, *script.reply);
      co_return true;
    }
    const proto::ServerMsg paired = proto::server::Paired{};
    co_await proto::write_msg(*socket, paired);
    HostConfig config;
    config.otp = kOtp;
    config.allow.approval = true;
    const HostHandshakeContext context{[config] { return config; }, log, [](std::string, std::string, proto::AuthFailReason) {},
                                       "127.0.0.1", 2000ms};
    auto shook = co_await host_handshake(*socket, context);
    if (!shook) co_return false;
    auto [writer, reader] = proto::split_secure(socket, shook->keys, proto::Side::Host);
    for (const auto& m : script.after) co_await writer.send(m);
    if (script.deaf_for > rt::Clock::duration::zero()) co_await rt::sleep_for(script.deaf_for);
    // Read until the viewer's side goes away, refusing any clipboard file at once.
    for (;;) {
      auto got = co_await reader.recv();
      if (!got) co_return got.error().kind() == proto::WireError::Kind::Closed;
      if (std::holds_alternative<msg::Bye>(*got)) saw_bye = true;
      const auto* file = std::get_if<msg::ClipPasteFile>(&*got);
      if (file == nullptr) continue;
      // A named message, not a temporary inside the co_await (g++ 12 destroys such temporaries twice).
      const proto::SessionMsg reject = msg::FileReject{file->id, "no"};
      co_await writer.send(reject);
    }
  }

  ViewerConfig config(std::string password = kOtp) const {
    ViewerConfig c;
    c.server = "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    c.password = std::move(password);
    c.viewer_name = "prueba";
    c.target = 111222333;
    return c;
  }

  std::expected<ViewerSession, ConnectError> connect(ViewerConfig c, std::optional<ViewerEventReceiver>* rx_out = nullptr) {
    auto [tx, rx] = rt::unbounded_channel<ViewerEvent>();
    if (rx_out) rx_out->emplace(std::move(rx));
    ViewerTimings t;
    t.pairing_reply = 300ms;
    t.accept = 300ms;
    t.host_info = 300ms;
    t.handshake_read = 2000ms;
    t.close_grace = 300ms;
    return runtime_.block_on(viewer_connect(std::move(c), std::move(tx), runtime_.blocking(), t));
  }

  rt::Runtime runtime_{3, 2};
  asio::ip::tcp::acceptor acceptor_;
  AuthFailureLog auth_failures_;
  std::atomic<bool> host_saw_bye_{false};
};

TEST_F(ViewerConnectTest, EveryEarlyEndHasItsError) {
  proto::VideoFrame frame;
  frame.seq = 1;
  const struct {
    const char* name;
    Script script;
    ConnectError error;
  } cases[] = {
      {"another server message", {proto::ServerMsg{proto::server::Pong{}}, {}},
       ConnectError::unreachable("respuesta inesperada: Pong")},
      {"busy server", {proto::ServerMsg{proto::server::Error{proto::ServerErrorCode::Busy, "servidor lleno"}}, {}},
       ConnectError::unreachable("servidor lleno")},
      {"offline target", {proto::ServerMsg{proto::server::Error{proto::ServerErrorCode::Offline, "da igual"}}, {}},
       ConnectError::of(Kind::TargetOffline)},
      {"silent server", {std::nullopt, {}, {}, 5s}, ConnectError::unreachable("el servidor no responde")},
      {"no acceptance", {std::nullopt, {}}, ConnectError::of(Kind::NoAnswer)},
      {"rejected", {std::nullopt, {msg::Rejected{}}}, ConnectError::of(Kind::Refused)},
      {"accepted but no description", {std::nullopt, {msg::Accepted{}}}, ConnectError::of(Kind::NoAnswer)},
      {"out of turn before acceptance", {std::nullopt, {msg::Chat{"hola"}}},
       ConnectError::other("mensaje inesperado: Chat { text: \"hola\" }")},
      {"out of turn after acceptance", {std::nullopt, {msg::Accepted{}, msg::FrameAck{5}}},
       ConnectError::other("mensaje inesperado: FrameAck { seq: 5 }")},
  };
  for (const auto& c : cases) {
    auto peer = serve(c.script);
    std::optional<ViewerEventReceiver> events;
    auto result = connect(config(), &events);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name << ": " << result.error().display();
    // The attempt let go of everything: the peer reads the end of the stream, the queue is closed.
    EXPECT_TRUE(peer.get()) << c.name;
    EXPECT_FALSE(runtime_.block_on(events->recv())) << c.name;
  }
}

TEST_F(ViewerConnectTest, AcceptedSessionStartsItsLoops) {
  proto::HostInfo info;
  info.hostname = "anfitrión";
  auto peer = serve({std::nullopt, {msg::Accepted{}, msg::HostInfo{info}, msg::Chat{"listo"}}});
  std::optional<ViewerEventReceiver> events;
  auto session = connect(config(), &events);
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(session->host_info().hostname, "anfitrión");
  auto first = runtime_.block_on(events->recv());
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<viewer_event::Chat>(*first).text, "listo");  // no Waiting outside approval
  EXPECT_EQ(session->upload("/no/existe"), 2U);
  EXPECT_EQ(session->upload("/no/existe"), 4U);
  EXPECT_EQ(session->upload("/no/existe"), 6U);
  // Folders and missing paths start nothing and take no token.
  EXPECT_EQ(session->paste_files({std::filesystem::temp_directory_path().string(), "/no/existe"}), 0U);
  const auto base = std::filesystem::temp_directory_path() / ("tervalo-paste-" + std::to_string(::getpid()));
  std::filesystem::create_directories(base);
  std::ofstream(base / "a.txt") << "a";
  std::ofstream(base / "b.txt") << "b";
  EXPECT_EQ(session->paste_files({(base / "a.txt").string(), base.string(), (base / "b.txt").string()}), 2U);
  // The batch took token 1 and ids 8 and 10.
  EXPECT_EQ(session->take_batch_token(), 2U);
  EXPECT_EQ(session->take_transfer_id(), 12U);
  std::vector<std::uint32_t> failed;
  while (failed.size() < 5) {  // three missing uploads, then the two refused batch files
    auto e = runtime_.block_on(events->recv());
    ASSERT_TRUE(e);
    if (const auto* f = std::get_if<viewer_event::File>(&*e)) {
      if (const auto* x = std::get_if<file_event::Failed>(&f->event)) failed.push_back(x->id);
    }
  }
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::uint32_t>{2, 4, 6, 8, 10}));
  session = std::unexpected(ConnectError::of(Kind::Other));  // dropping the handle ends it
  EXPECT_TRUE(peer.get());
  std::filesystem::remove_all(base);
}

TEST_F(ViewerConnectTest, AHostThatStopsReadingCannotHoldTheDroppedSession) {
  auto peer = serve({std::nullopt, {msg::Accepted{}, msg::HostInfo{}}, 1500ms});
  auto session = connect(config());
  ASSERT_TRUE(session) << session.error().display();
  // Far more than the socket buffers hold, so the writer is stuck when the handle goes.
  for (int i = 0; i < 64; ++i) session->session().queue(msg::Chat{std::string(1 << 20, 'x')});
  session = std::unexpected(ConnectError::of(Kind::Other));
  // The writer was stopped at the end of its grace: the host never gets as far as the Bye.
  peer.get();
  EXPECT_FALSE(host_saw_bye_);
}

TEST_F(ViewerConnectTest, AbandonedAttemptClosesEverythingAndSendsNothingMore) {
  auto peer = serve({std::nullopt, {}});  // the host never answers
  auto [tx, rx] = rt::unbounded_channel<ViewerEvent>();
  auto attempt = rt::spawn(runtime_.executor(), viewer_connect(config(""), std::move(tx), runtime_.blocking()));
  // Approval mode: Waiting comes first, then the attempt waits for the person at the host.
  auto waiting = runtime_.block_on(rx.recv());
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(std::holds_alternative<viewer_event::Waiting>(*waiting));
  attempt.abort();
  EXPECT_TRUE(peer.get());
  EXPECT_FALSE(runtime_.block_on(rx.recv()));  // no further event, and the queue let go
}

}  // namespace
}  // namespace tervalo::core
