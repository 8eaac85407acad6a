#include <functional>
#include <span>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "tervalo/proto/frame.hpp"

namespace tervalo::core {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::HostSide;
namespace msg = proto::session;
namespace ev = host_event;

// The runtime lives in the fixture and therefore outlasts the HostSide and Connection objects that
// each test creates on it.
struct HostSessionTest : ::testing::Test {
  rt::Runtime runtime{3, 2};
};

TEST_F(HostSessionTest, PasswordSessionFromAcceptanceToBye) {
  HostSide host(runtime);
  Connection c(host);
  const proto::HostInfo info = c.open();
  EXPECT_EQ(info.hostname, "equipo-anfitrion");
  EXPECT_EQ(info.os, "Linux");
  ASSERT_EQ(info.displays.size(), 2U);
  EXPECT_EQ(info.current_display, 0);
  EXPECT_EQ(info.permissions, (proto::Permissions{true, true, true}));

  auto started = host.next_event_of<ev::SessionStarted>();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->session, 1U);
  EXPECT_EQ(started->viewer, "portatil-tecnico");
  EXPECT_EQ(started->from, testing::kTestFrom);
  EXPECT_EQ(started->auth, proto::AuthKind::OneTimePassword);
  EXPECT_EQ(host.shared->session_count(), 1U);

  auto frame = c.next_of<msg::Frame>();
  ASSERT_TRUE(frame);
  // The stream begins at sequence 1 with a key frame, since the viewer has no earlier picture to
  // build on.
  EXPECT_EQ(frame->frame.seq, 1U);
  EXPECT_TRUE(frame->frame.keyframe);
  EXPECT_EQ(frame->frame.width, 64U);

  // The value is echoed unchanged, and 0 is answered like any other.
  for (std::uint64_t t : {0ULL, 77ULL}) {
    c.send(msg::Ping{t});
    auto pong = c.next_of<msg::Pong>();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->t, t);
  }

  std::string long_chat;
  for (int i = 0; i < 5000; ++i) long_chat += "\xC3\xA9";  // é, two bytes each
  c.send(msg::Chat{long_chat});
  auto chat = host.next_event_of<ev::Chat>();
  ASSERT_TRUE(chat);
  // The 5000 characters take 10000 bytes; the host keeps the first 8000, which are 4000 whole
  // characters.
  EXPECT_EQ(chat->text, long_chat.substr(0, 8000));

  c.send(msg::Bye{});
  auto ended = host.next_event_of<ev::SessionEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->session, 1U);
  EXPECT_EQ(ended->reason, "El visor ha cerrado la sesión");
  EXPECT_TRUE(c.result().has_value());
  EXPECT_EQ(host.shared->session_count(), 0U);
  // The host's own Bye closes the stream.
  auto bye = c.next_of<msg::Bye>();
  ASSERT_TRUE(bye);
  // The viewer ended this session, so the host's answering Bye carries no reason.
  EXPECT_EQ(bye->reason, "");
}

TEST_F(HostSessionTest, ApprovalAnswers) {
  enum class Answer { Accept, Refuse, Drop, Silence };
  for (Answer answer : {Answer::Accept, Answer::Refuse, Answer::Drop, Answer::Silence}) {
    HostSide host(runtime);
    auto timings = testing::short_timings();
    // Shortens the approval limit so that the Silence case runs out quickly.
    timings.approval = 300ms;
    Connection c(host, timings);
    // An empty password asks for approval by the host's user instead of password authentication.
    auto hs = c.handshake("");
    ASSERT_TRUE(hs);
    auto request = host.next_event_of<ev::ApprovalRequest>();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->session, 1U);
    // Both ends must show the same text, as the people on each side compare it before approving.
    EXPECT_EQ(request->sas_text, hs->keys.sas_text);
    EXPECT_EQ(request->viewer, "portatil-tecnico");
    switch (answer) {
      case Answer::Accept: request->reply.send(true); break;
      case Answer::Refuse: request->reply.send(false); break;
      // Destroying the event destroys its reply channel unanswered, which has to count as a
      // refusal and not leave the viewer waiting.
      case Answer::Drop: request.reset(); break;
      case Answer::Silence: break;  // kept until after the time limit
    }
    auto first = c.next();
    ASSERT_TRUE(first);
    if (answer == Answer::Accept) {
      EXPECT_TRUE(std::holds_alternative<msg::Accepted>(*first));
      EXPECT_TRUE(host.next_event_of<ev::SessionStarted>());
      continue;
    }
    EXPECT_TRUE(std::holds_alternative<msg::Rejected>(*first)) << static_cast<int>(answer);
    // A refusal is a regular outcome of the session, so the result holds a value and not an error.
    EXPECT_TRUE(c.result().has_value());
    // A late answer changes nothing; no Started or Ended came.
    if (request) {
      EXPECT_FALSE(request->reply.send(true));
    }
    EXPECT_FALSE(host.next_event(100ms));
    EXPECT_EQ(host.shared->session_count(), 0U);
  }
}

// Session 1 is spent on the refused viewer, so the next one gets 2 and the two cannot be confused
// in events.
TEST_F(HostSessionTest, RefusedApprovalStillUsesItsSessionId) {
  HostSide host(runtime);
  {
    Connection refused(host);
    ASSERT_TRUE(refused.handshake(""));
    auto request = host.next_event_of<ev::ApprovalRequest>();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->session, 1U);
    request->reply.send(false);
    // Waits for the first session's outcome before the second viewer connects.
    EXPECT_TRUE(refused.result().has_value());
  }
  Connection next(host);
  next.open();
  auto started = host.next_event_of<ev::SessionStarted>();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->session, 2U);
}

// Each case gets its own host, so the session to act on is number 1 throughout. The reason in
// SessionEnded tells the host's user who or what ended the session, and in every case the result
// still holds a value.
TEST_F(HostSessionTest, EndReasons) {
  struct Case {
    const char* name;
    std::function<void(Connection&, HostSide&)> end;
    std::string reason;
  };
  const Case cases[] = {
      {"bye with a reason", [](Connection& c, HostSide&) { c.send(msg::Bye{std::string(3000, 'r')}); },
       std::string(3000, 'r')},
      {"viewer gone", [](Connection& c, HostSide&) { c.close_viewer(); }, "El técnico se ha desconectado"},
      {"silence", [](Connection&, HostSide&) {}, "Sin respuesta del técnico"},
      {"tampered frame",
       [](Connection& c, HostSide&) {
         // The socket is passed as a parameter, not captured: the coroutine frame keeps its
         // parameters, while the temporary lambda and its captures would be gone before a
         // suspended coroutine resumes.
         c.on_viewer_strand([](std::shared_ptr<asio::ip::tcp::socket> s) -> asio::awaitable<bool> {
           const proto::Bytes garbage(40, 0x5a);
           // Writes straight to the socket, past the session's encryption. The framing is valid,
           // so the host reads all 40 bytes and fails only when it tries to authenticate them.
           auto w = co_await proto::write_frame(*s, std::span<const std::uint8_t>(garbage));
           co_return w.has_value();
         }(c.pair.viewer));
       },
       "Conexión perdida (error de cifrado: los datos no son auténticos)"},
      {"closed from the host",
       [](Connection& c, HostSide& h) {
         EXPECT_TRUE(h.shared->disconnect(1));
         EXPECT_TRUE(h.shared->disconnect(1)) << "still listed until the session ends";
         auto bye = c.next_of<msg::Bye>();
         ASSERT_TRUE(bye);
         // The two sides get different wording: the viewer reads that the remote machine closed
         // the session, the host's user that they closed it themselves.
         EXPECT_EQ(bye->reason, "El equipo remoto ha cerrado la sesión");
       },
       "Has cerrado la sesión desde este equipo"},
  };
  for (const auto& c : cases) {
    HostSide host(runtime);
    auto timings = testing::short_timings();
    // Lets the silence case end after 300 ms; the other cases act at once and finish for their own
    // reason.
    timings.viewer_silence = 300ms;
    Connection conn(host, timings);
    conn.open();
    ASSERT_TRUE(host.next_event_of<ev::SessionStarted>()) << c.name;
    if (std::string(c.name) != "silence") conn.send(msg::Ping{1});  // at least one message handled
    c.end(conn, host);
    auto ended = host.next_event_of<ev::SessionEnded>();
    ASSERT_TRUE(ended) << c.name;
    EXPECT_EQ(ended->reason, c.reason) << c.name;
    EXPECT_TRUE(conn.result().has_value()) << c.name;
    // After the end the session is no longer listed, so both calls report that there was nobody to
    // reach.
    EXPECT_FALSE(host.shared->disconnect(1)) << c.name;
    EXPECT_FALSE(host.shared->chat(1, "hola")) << c.name;
  }
}

TEST_F(HostSessionTest, HostChatReachesTheViewer) {
  HostSide host(runtime);
  Connection c(host);
  c.open();
  // Session 1 has to be running before chat can address it.
  ASSERT_TRUE(host.next_event_of<ev::SessionStarted>());
  EXPECT_TRUE(host.shared->chat(1, std::string(6000, 'x')));
  // No session 2 exists, so the call returns false.
  EXPECT_FALSE(host.shared->chat(2, "nadie"));
  auto chat = c.next_of<msg::Chat>();
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->text.size(), 6000U) << "the host's own lines are not cut";
}

TEST_F(HostSessionTest, InputReachesTheInjectorOnTheStreamedDisplay) {
  HostSide host(runtime);
  Connection c(host);
  c.open();
  // Input commands carry the size of the streamed frame, so one frame has to arrive before the
  // mouse move is sent.
  ASSERT_TRUE(c.next_of<msg::Frame>());
  c.send(msg::SelectDisplay{9});  // no such display: ignored
  c.send(msg::Input{proto::input::MouseMove{10, 20}});
  // The thread maps each event onto the display current when it takes it.
  ASSERT_TRUE(host.memory.injector->wait_for(1, 3s));
  // Switching only after the first command was taken keeps the mouse move on display 0; sent
  // earlier, it could be mapped onto display 1.
  c.send(msg::SelectDisplay{1});
  c.send(msg::Input{proto::input::Key{"KeyA", true}});
  ASSERT_TRUE(host.memory.injector->wait_for(2, 3s));
  auto commands = host.memory.injector->commands();
  EXPECT_EQ(commands[0].display.index, 0);
  // The injector gets the 64 by 48 frame size along with the display, as viewer coordinates refer
  // to the frame.
  EXPECT_EQ(commands[0].frame_width, 64U);
  EXPECT_EQ(commands[0].frame_height, 48U);
  EXPECT_EQ(commands[0].event, proto::InputEvent(proto::input::MouseMove{10, 20}));
  EXPECT_EQ(commands[1].display.index, 1);

  // The session's end releases what the viewer held.
  c.send(msg::Bye{});
  // KeyA was pressed and never released by the viewer, so the third command must be the ReleaseAll
  // that frees it.
  ASSERT_TRUE(host.memory.injector->wait_for(3, 3s));
  EXPECT_EQ(host.memory.injector->events().back(), proto::InputEvent(proto::input::ReleaseAll{}));
}

TEST_F(HostSessionTest, PermissionsOffIgnoreInputClipboardAndRefuseFiles) {
  auto config = testing::test_config();
  config.allow.input = false;
  config.allow.clipboard = false;
  config.allow.files = false;
  HostSide host(runtime, config);
  host.memory.clipboard->set_text("no se manda");
  Connection c(host);
  EXPECT_EQ(c.open().permissions, (proto::Permissions{false, false, false}));
  c.send(msg::Input{proto::input::MouseMove{1, 1}});
  c.send(msg::Clipboard{"del visor"});
  c.send(msg::ListDir{4, "/"});
  auto listing = c.next_of<msg::DirListing>();
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->req, 4U);
  EXPECT_EQ(listing->path, "/");
  EXPECT_TRUE(listing->entries.empty());
  EXPECT_EQ(listing->error, "La transferencia de archivos está desactivada en el equipo remoto");
  struct Refused {
    proto::SessionMsg ask;
    std::uint32_t id;
  };
  for (const auto& r : {Refused{msg::FileRequest{2, "/etc/hostname"}, 2}, Refused{msg::FileOffer{4, "a.txt", 3}, 4},
                        Refused{msg::ClipPasteFile{1, 6, "b.txt", 3}, 6}}) {
    c.send(msg::ClipPasteBegin{1});
    c.send(r.ask);
    auto reject = c.next_of<msg::FileReject>();
    ASSERT_TRUE(reject);
    EXPECT_EQ(reject->id, r.id);
    EXPECT_EQ(reject->reason, "La transferencia de archivos está desactivada en el equipo remoto");
  }
  c.send(msg::Ping{5});
  auto pong = c.next(3s);
  ASSERT_TRUE(pong);
  EXPECT_TRUE(std::holds_alternative<msg::Pong>(*pong)) << "nothing else was answered";
  EXPECT_TRUE(host.memory.injector->commands().empty());
  EXPECT_EQ(host.memory.clipboard->get_text(), "no se manda");
}

TEST_F(HostSessionTest, ClipboardBothWaysWithoutEcho) {
  HostSide host(runtime);
  host.memory.clipboard->set_text("ya estaba");
  Connection c(host);
  c.open();
  // Text already on the clipboard when the viewer connects is sent without any new copy.
  auto initial = c.next_of<msg::Clipboard>(2s);
  ASSERT_TRUE(initial);
  EXPECT_EQ(initial->text, "ya estaba");

  c.send(msg::Clipboard{"del visor"});
  // Writing to the clipboard sends nothing back to the viewer, so the test polls for up to a
  // second.
  for (int i = 0; i < 100 && host.memory.clipboard->get_text() != "del visor"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(host.memory.clipboard->get_text(), "del visor");

  // 1048576 bytes, or 1 MiB, is the largest text accepted from the viewer.
  const std::string exact(1048576, 'a');
  c.send(msg::Clipboard{exact});
  c.send(msg::Clipboard{exact + "b"});  // one byte too many: ignored
  for (int i = 0; i < 100 && host.memory.clipboard->get_text() != exact; ++i) std::this_thread::sleep_for(10ms);
  // The loop above stops as soon as the exact text lands; the pause gives the longer one time to
  // replace it if it were wrongly accepted.
  std::this_thread::sleep_for(200ms);  // several polls
  EXPECT_EQ(host.memory.clipboard->get_text(), exact);

  // Copied on the host: sent once, however often it is polled.
  host.memory.clipboard->set_text("copiado aqui");
  auto copied = c.next_of<msg::Clipboard>(2s);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->text, "copiado aqui");
  EXPECT_FALSE(c.next_of<msg::Clipboard>(300ms)) << "no echo of the viewer's texts, no repeat";

  const std::string huge(2 * 1048576, 'h');
  host.memory.clipboard->set_text(huge);
  EXPECT_FALSE(c.next_of<msg::Clipboard>(300ms)) << "2 MiB is never sent";
}

// Follows the limit on unacknowledged frames, then checks that key frame requests, extreme
// settings and a display change still get through.
TEST_F(HostSessionTest, FramesWaitForAcknowledgementsAndFollowQuality) {
  HostSide host(runtime);
  Connection c(host);
  c.open();
  std::uint8_t shade = 1;
  // Without acknowledgements three frames come, then no more however the screen changes.
  for (std::uint64_t seq = 1; seq <= 3; ++seq) {
    auto f = c.next_of<msg::Frame>();
    ASSERT_TRUE(f) << seq;
    EXPECT_EQ(f->frame.seq, seq);
    // Every frame gets a new fill value, so the screen differs each time. The change made after
    // frame 3 stays pending, which means the silence that follows comes from the missing
    // acknowledgements and not from an idle screen.
    platform::RgbaFrame changed{64, 48, std::vector<std::uint8_t>(64 * 48 * 4, shade++)};
    host.memory.screen->set_frame(0, changed);
  }
  EXPECT_FALSE(c.next_of<msg::Frame>(300ms));
  // Frames 2 and 3 remain unacknowledged, so there is room for exactly one more and frame 4 can go
  // out.
  c.send(msg::FrameAck{1});
  auto fourth = c.next_of<msg::Frame>();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->frame.seq, 4U);

  // A hostile acknowledgement neither wraps the window nor stops the stream.
  c.send(msg::FrameAck{UINT64_MAX});
  c.send(msg::RequestKeyframe{});
  auto forced = c.next_of<msg::Frame>();
  ASSERT_TRUE(forced);
  EXPECT_TRUE(forced->frame.keyframe);
  // Zero for both settings must not halt the stream: frames are still expected below.
  c.send(msg::SetQuality{0, 0});
  c.send(msg::SelectDisplay{1});
  // A round already under way may still bring the old display.
  std::optional<msg::Frame> other;
  for (int i = 0; i < 3 && (!other || other->frame.display != 1); ++i) other = c.next_of<msg::Frame>();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->frame.display, 1);
  // A new display starts with a key frame, as its 32-pixel-wide picture cannot build on the
  // 64-pixel-wide one before it.
  EXPECT_TRUE(other->frame.keyframe);
  EXPECT_EQ(other->frame.width, 32U);
}

// Covers the end of a session that gets no Bye: its entry must disappear and keys held by the
// viewer must be released all the same.
TEST_F(HostSessionTest, AbortedSessionLeavesNothingRunning) {
  HostSide host(runtime);
  Connection c(host);
  c.open();
  ASSERT_TRUE(host.next_event_of<ev::SessionStarted>());
  c.send(msg::Input{proto::input::Key{"ShiftLeft", true}});
  // The key press must have reached the injector before the abort, or there would be nothing held
  // to release.
  ASSERT_TRUE(host.memory.injector->wait_for(1, 3s));
  c.session.abort();
  (void)runtime.block_on(c.session.join_for(5s));
  EXPECT_EQ(host.shared->session_count(), 0U);
  // The release is waited for separately, since the injector may receive it after the session has
  // been joined.
  ASSERT_TRUE(host.memory.injector->wait_for(2, 3s));
  EXPECT_EQ(host.memory.injector->events().back(), proto::InputEvent(proto::input::ReleaseAll{}));
}

TEST_F(HostSessionTest, DisplayListFailureEndsWithItsError) {
  HostSide host(runtime);
  host.memory.screen->set_list_error("sin pantallas");
  Connection c(host);
  // Uses handshake and not open, because the session fails before there is a HostInfo for open to
  // return.
  ASSERT_TRUE(c.handshake(testing::kTestOtp));
  auto accepted = c.next();
  ASSERT_TRUE(accepted);
  // Acceptance goes out before the displays are listed, so the viewer still sees Accepted although
  // the session then fails.
  EXPECT_TRUE(std::holds_alternative<msg::Accepted>(*accepted));
  auto r = c.result();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sin pantallas");
  // The failure comes before SessionStarted, so the host's user gets neither that event nor a
  // SessionEnded.
  EXPECT_FALSE(host.next_event(100ms));
}

// One wrong password is seen from three places: the viewer's handshake error, the session's
// result, and an AuthFailed event that tells the host's user where the attempt came from.
TEST_F(HostSessionTest, FailedHandshakeIsTheSessionsError) {
  HostSide host(runtime);
  Connection c(host);
  auto hs = c.handshake("equivocada");
  ASSERT_FALSE(hs);
  EXPECT_EQ(hs.error().kind, ViewerHandshakeError::Kind::WrongPasswordGiven);
  auto r = c.result();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "autenticación fallida");
  auto failed = host.next_event_of<ev::AuthFailed>();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->reason, proto::AuthFailReason::WrongPassword);
  EXPECT_EQ(failed->from, testing::kTestFrom);
}

}  // namespace
}  // namespace tervalo::core
