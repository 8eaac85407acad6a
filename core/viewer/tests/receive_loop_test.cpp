#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sealed_pair.hpp"
#include "tervalo/core/chat_text.hpp"
#include "tervalo/core/viewer_loops.hpp"
#include "tervalo/core/viewer_transfers.hpp"
#include "tervalo/proto/frame.hpp"

namespace tervalo::core {
namespace {

using namespace std::chrono_literals;
namespace msg = proto::session;
namespace fs = std::filesystem;
using testing::SealedPair;
using testing::run_on;

class ReceiveLoopTest : public ::testing::Test {
 protected:
  ReceiveLoopTest() {
    // The process id and test name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("tervalo-viewer-loop-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    auto [tx, rx] = rt::unbounded_channel<ViewerEvent>();
    events_tx_.emplace(std::move(tx));
    events_rx_.emplace(std::move(rx));
    // The pair's writer is moved into the session here, as its reader is moved into the loop by
    // start(); from then on the test uses only the host's end directly.
    session_.emplace(spawn_session(std::move(*pair_.viewer_writer)));
    registry_ = make_viewer_registry(dir_, *events_tx_);
  }
  // Every task of the session ends while the runtime still runs: a task torn down with the
  // runtime could wake a queue whose waiter is already gone.
  ~ReceiveLoopTest() override {
    if (loop_.valid()) {
      loop_.abort();
      ended_within(5s);
    }
    session_->stop();
    run_on(pair_.viewer_socket->get_executor(), session_->join_writer(2s));
    fs::remove_all(dir_);
  }

  // Callable once per test: it moves the reader away and empties events_tx_, so a second call
  // would dereference an empty optional. Taking the sender out also means the fixture itself does
  // not keep the event queue open.
  void start(rt::Clock::duration timeout = 5s) {
    loop_ = rt::spawn(pair_.viewer_socket->get_executor(),
                      viewer_receive_loop(std::move(*pair_.viewer_reader), session_->commands, registry_,
                                          *std::exchange(events_tx_, std::nullopt), runtime_.blocking(), timeout));
  }

  // False means the limit passed before the loop ended.
  bool ended_within(rt::Clock::duration limit) {
    return run_on(pair_.viewer_socket->get_executor(), loop_.join_for(limit)).has_value();
  }

  // Takes what is queued without waiting and removes it, so a second call returns only events that
  // arrived since.
  std::vector<ViewerEvent> events() {
    std::vector<ViewerEvent> out;
    while (auto e = events_rx_->try_recv()) out.push_back(std::move(*e));
    return out;
  }

  // The reason of the last event, which must be Closed.
  std::string closed_reason() {
    auto all = events();
    if (all.empty()) return "(no event)";
    const auto* closed = std::get_if<viewer_event::Closed>(&all.back());
    return closed ? closed->reason : "(last event not Closed)";
  }

  // Declared first so that it is destroyed last: the sockets, queues and tasks below depend on its
  // context.
  rt::Runtime runtime_{2, 2};
  SealedPair pair_{runtime_};
  fs::path dir_;
  std::optional<ViewerEventSender> events_tx_;
  std::optional<ViewerEventReceiver> events_rx_;
  std::optional<SessionHandle> session_;
  std::shared_ptr<TransferRegistry> registry_;
  rt::Task<void> loop_;
};

// A host's chat of any size reaches the window cut to what the host side itself keeps of one.
TEST_F(ReceiveLoopTest, AChatReachesTheWindowCutToWhatAHostKeeps) {
  start();
  std::string two_byte_letters;
  for (int i = 0; i < (1 << 19); ++i) two_byte_letters += "\u00f1";  // 1 MiB
  ASSERT_TRUE(pair_.send(msg::Chat{two_byte_letters}));
  ASSERT_TRUE(pair_.send(msg::Chat{std::string(1 << 20, 'a')}));
  ASSERT_TRUE(pair_.send(msg::Chat{"corto"}));
  ASSERT_TRUE(pair_.send(msg::Bye{"adiós"}));
  ASSERT_TRUE(ended_within(5s));
  const auto all = events();
  ASSERT_EQ(all.size(), 4U);
  EXPECT_EQ(std::get<viewer_event::Chat>(all[0]).text, two_byte_letters.substr(0, 2 * CHAT_MAX_CHARS));
  EXPECT_EQ(std::get<viewer_event::Chat>(all[1]).text, std::string(CHAT_MAX_CHARS, 'a'));
  EXPECT_EQ(std::get<viewer_event::Chat>(all[2]).text, "corto");
}

TEST_F(ReceiveLoopTest, HostMessagesBecomeEventsInOrderAndClosedComesLast) {
  start();
  proto::VideoFrame frame;
  frame.seq = 7;
  frame.width = 64;
  frame.height = 64;
  ASSERT_TRUE(pair_.send(msg::Frame{frame}));
  ASSERT_TRUE(pair_.send(msg::Accepted{}));  // out of turn: ignored
  ASSERT_TRUE(pair_.send(msg::Clipboard{"copiado"}));
  ASSERT_TRUE(pair_.send(msg::Chat{"hola"}));
  ASSERT_TRUE(pair_.send(msg::DirListing{3, "/tmp", {{"a", true, 0, std::nullopt}}, std::string("sin permiso")}));
  ASSERT_TRUE(pair_.send(msg::Bye{"adiós"}));
  ASSERT_TRUE(ended_within(5s));
  const auto all = events();
  // Six messages give five events: Accepted yields none, and Bye becomes Closed.
  ASSERT_EQ(all.size(), 5U);
  EXPECT_EQ(std::get<viewer_event::Frame>(all[0]).frame, frame);
  EXPECT_EQ(std::get<viewer_event::Clipboard>(all[1]).text, "copiado");
  EXPECT_EQ(std::get<viewer_event::Chat>(all[2]).text, "hola");
  const auto& listing = std::get<viewer_event::DirListing>(all[3]);
  EXPECT_EQ(listing.req, 3U);
  EXPECT_EQ(listing.path, "/tmp");
  EXPECT_EQ(listing.entries.size(), 1U);
  EXPECT_EQ(listing.error, "sin permiso");
  EXPECT_EQ(std::get<viewer_event::Closed>(all[4]).reason, "adiós");
  // The writer was stopped: the host reads the end of the stream.
  auto end = pair_.recv();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind(), proto::WireError::Kind::Closed);
}

TEST_F(ReceiveLoopTest, EmptyByeReasonHasTheDefaultText) {
  start();
  ASSERT_TRUE(pair_.send(msg::Bye{""}));
  ASSERT_TRUE(ended_within(5s));
  EXPECT_EQ(closed_reason(), "El equipo remoto ha cerrado la sesión");
}

TEST_F(ReceiveLoopTest, ConnectionEndsGiveTheirReasons) {
  start();
  // Only the sending direction is shut, with no Bye before it, so the viewer reads a plain end of
  // stream and gives a different reason from that of an empty Bye.
  pair_.host_socket->shutdown(asio::ip::tcp::socket::shutdown_send);
  ASSERT_TRUE(ended_within(5s));
  EXPECT_EQ(closed_reason(), "El equipo remoto ha cerrado la conexión");
}

TEST_F(ReceiveLoopTest, ForgedFrameIsALostConnection) {
  start();
  // The junk is framed properly but never sealed with the session keys, so it arrives whole and
  // fails at decryption, not at framing.
  const proto::Bytes junk(40, 0xab);
  ASSERT_TRUE(run_on(pair_.host_socket->get_executor(), proto::write_frame(*pair_.host_socket, junk)));
  ASSERT_TRUE(ended_within(5s));
  EXPECT_EQ(closed_reason(), "Conexión perdida (error de cifrado: los datos no son auténticos)");
}

TEST_F(ReceiveLoopTest, SilenceEndsTheSessionButAnyMessageRestartsTheWait) {
  // Each 250 ms pause is shorter than the limit, but the four add up to 1000 ms. A wait that was
  // not restarted would end the loop near 400 ms; with restarts it ends no sooner than 1000 + 400
  // = 1400 ms.
  const auto limit = 400ms;
  start(limit);
  const auto t0 = rt::Clock::now();
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(250ms);
    ASSERT_TRUE(pair_.send(msg::Pong{1}));  // ignored, yet it counts as something
  }
  ASSERT_TRUE(ended_within(5s));
  EXPECT_GE(rt::Clock::now() - t0, 1000ms + limit);
  EXPECT_EQ(closed_reason(), "Sin respuesta del equipo remoto");
}

TEST_F(ReceiveLoopTest, PingIsAnsweredWithTheSameNumber) {
  start();
  ASSERT_TRUE(pair_.send(msg::Ping{1234567890123}));
  // No ping task runs in this fixture, so the first message the host reads must be the answer.
  auto answer = pair_.recv();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, proto::SessionMsg(msg::Pong{1234567890123}));
}

TEST_F(ReceiveLoopTest, ClosedEventQueueEndsTheSessionAsViewerClosed) {
  start();
  events_rx_.reset();
  // The Chat gives the loop an event to deliver to the closed queue. With the receiver gone no
  // reason can be read, so the test checks that the loop ends and the stream closes.
  ASSERT_TRUE(pair_.send(msg::Chat{"¿sigues ahí?"}));
  ASSERT_TRUE(ended_within(5s));
  auto end = pair_.recv();  // the writer was stopped all the same
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind(), proto::WireError::Kind::Closed);
}

TEST_F(ReceiveLoopTest, FileFromTheHostIsStoredAndAnEndMidTransferRemovesThePart) {
  start();
  const proto::Bytes data(1000, 'x');
  const auto digest = proto::crypto::sha256(data);
  ASSERT_TRUE(pair_.send(msg::FileOffer{1, "informe.txt", data.size()}));
  // The host waits for the acceptance before it sends any data, as a real transfer would.
  auto answer = pair_.recv();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, proto::SessionMsg(msg::FileAccept{1}));
  ASSERT_TRUE(pair_.send(msg::FileChunk{1, 0, data}));
  ASSERT_TRUE(pair_.send(msg::FileDone{1, proto::Bytes(digest.begin(), digest.end())}));
  // A second file is cut off by the host's Bye.
  ASSERT_TRUE(pair_.send(msg::FileOffer{3, "grande.bin", 5000}));
  ASSERT_TRUE(pair_.recv());
  // Only 100 of the 5000 offered bytes are sent, so the transfer is still open when Bye arrives.
  ASSERT_TRUE(pair_.send(msg::FileChunk{3, 0, proto::Bytes(100, 'y')}));
  ASSERT_TRUE(pair_.send(msg::Bye{""}));
  ASSERT_TRUE(ended_within(5s));

  std::vector<FileEvent> files;
  for (auto& e : events()) {
    if (auto* f = std::get_if<viewer_event::File>(&e)) files.push_back(f->event);
  }
  ASSERT_FALSE(files.empty());
  bool completed = false, failed = false;
  // Looks for the two outcomes by id and passes over other file events, so neither their number
  // nor their order matters.
  for (const auto& f : files) {
    if (const auto* c = std::get_if<file_event::Completed>(&f); c && c->id == 1) {
      completed = true;
      ASSERT_TRUE(c->path);
      EXPECT_EQ(fs::file_size(*c->path), data.size());
    }
    if (const auto* x = std::get_if<file_event::Failed>(&f); x && x->id == 3) {
      failed = true;
      EXPECT_EQ(x->error, "la sesión ha terminado");
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_TRUE(failed);
  std::size_t left = 0;
  // Each comparison adds 0 or 1, so left counts everything except the finished file; a leftover
  // part of the second one would make it 1.
  for (const auto& entry : fs::directory_iterator(dir_)) left += entry.path().filename() != "informe.txt";
  EXPECT_EQ(left, 0U);
}

class PingTest : public ::testing::Test {
 protected:
  rt::Runtime runtime_{2, 2};
};

TEST_F(PingTest, FirstPingAtOnceThenOnePerIntervalUntilTheWriterEnds) {
  auto [tx, rx] = rt::unbounded_channel<SessionCommand>();
  const auto t0 = rt::Clock::now();
  auto task = rt::spawn(runtime_.executor(), viewer_ping(tx, 200ms));
  std::vector<rt::Clock::duration> at;
  std::vector<std::uint64_t> stamps;
  // The coroutine uses the lambda's reference captures after its first suspension. That holds
  // because run_on blocks until the coroutine has finished, and the temporary lambda lives until
  // the end of this statement.
  run_on(runtime_.executor(), [&]() -> asio::awaitable<void> {
    while (at.size() < 3) {
      auto c = co_await rx.recv();
      at.push_back(rt::Clock::now() - t0);
      stamps.push_back(std::get<msg::Ping>(std::get<proto::SessionMsg>(*c)).t);
    }
  }());
  // Pings are due at about 0, 200 and 400 ms. The first bound shows that no interval passes before
  // the first ping; the second allows 20 ms of slack on the third.
  EXPECT_LT(at[0], 150ms);
  EXPECT_GE(at[2], 380ms);
  const auto now_ms = unix_millis(std::chrono::system_clock::now());
  EXPECT_LE(stamps[2], now_ms);
  EXPECT_GT(stamps[2], now_ms - 5000);
  // Closing the receiver plays the part of the writer ending; the task then has 2 s, ten
  // intervals, to notice and finish.
  rx.close();
  EXPECT_TRUE(run_on(runtime_.executor(), task.join_for(2s)).has_value());
}

TEST(UnixMillisTest, CountsFrom1970AndNeverGoesBelowZero) {
  using std::chrono::system_clock;
  EXPECT_EQ(unix_millis(system_clock::time_point{}), 0U);
  // Fractions are cut off, not rounded: 1500.999 ms gives 1500.
  EXPECT_EQ(unix_millis(system_clock::time_point{} + 1500ms + 999us), 1500U);
  // A time before 1970 gives 0, where a bare conversion to unsigned would wrap to a huge number.
  EXPECT_EQ(unix_millis(system_clock::time_point{} - 1s), 0U);
}

}  // namespace
}  // namespace tervalo::core
