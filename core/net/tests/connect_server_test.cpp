/*
 * Checks connect_server against real loopback sockets: which address texts it accepts, which error
 * each kind of failure gives and how long a hanging attempt may last. The fixture runs the
 * coroutine to its end on its own runtime, so each test reads as plain blocking code. The
 * remaining tests cover the text io_error_text makes from an error code.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <asio/ip/tcp.hpp>

#include "tervalo/core/connect_server.hpp"
#include "tervalo/rt/runtime.hpp"

namespace tervalo::core {
namespace {

using namespace std::chrono_literals;
using Result = std::expected<asio::ip::tcp::socket, std::error_code>;

class ConnectServerTest : public ::testing::Test {
 protected:
  Result connect(std::string address, std::chrono::steady_clock::duration limit = CONNECT_TIMEOUT) {
    // The address goes in as a parameter and not as a capture, so it lives in the coroutine frame
    // and outlasts every suspension of connect_server.
    return runtime.block_on([](std::string a, rt::BlockingPool& pool, auto limit) -> asio::awaitable<Result> {
      co_return co_await connect_server(a, pool, limit);
    }(std::move(address), runtime.blocking(), limit));
  }

  rt::Runtime runtime{2, 2};
};

TEST_F(ConnectServerTest, ConnectsToANumericAddressWithNoDelay) {
  // Port 0 lets the kernel pick a free port. Nothing calls accept: the kernel completes the
  // handshake from the listen queue, which is enough for connect to succeed.
  asio::ip::tcp::acceptor listener(runtime.context(), {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = listener.local_endpoint().port();
  // The three texts cover a plain address, one with blanks around it and a name that has to be
  // resolved.
  for (std::string address : {"127.0.0.1:" + std::to_string(port), " 127.0.0.1:" + std::to_string(port) + "\n",
                              "localhost:" + std::to_string(port)}) {
    SCOPED_TRACE(address);
    auto socket = connect(address);
    ASSERT_TRUE(socket.has_value()) << io_error_text(socket.error());
    asio::ip::tcp::no_delay no_delay;
    socket->get_option(no_delay);
    EXPECT_TRUE(no_delay.value());
    EXPECT_EQ(socket->remote_endpoint().port(), port);
  }
}

TEST_F(ConnectServerTest, AClosedPortGivesTheSystemErrorWithItsCode) {
  asio::ip::tcp::acceptor probe(runtime.context(), {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  // The port was just free and now has no listener, so loopback answers with a refusal at once.
  probe.close();
  auto socket = connect("127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(socket.has_value());
  EXPECT_EQ(socket.error().value(), ECONNREFUSED);
  EXPECT_EQ(io_error_text(socket.error()), socket.error().message() + " (código " +
                                               std::to_string(socket.error().value()) + ")");
}

TEST_F(ConnectServerTest, UnusableAddressesFailAtResolution) {
  for (std::string address : {"", "[::1]:", "relay.invalid:", "host:99999", "host:12ab", "a:b:c", "[fe80::1",
                             }) {
    SCOPED_TRACE(address);
    auto socket = connect(address, 5s);
    ASSERT_FALSE(socket.has_value());
    // A timeout would also be an error, so it is ruled out: these texts must fail on their own
    // account, before the 5 s pass.
    EXPECT_NE(socket.error(), make_error_code(ConnectFailure::TimedOut));
    EXPECT_FALSE(io_error_text(socket.error()).empty());
  }
  EXPECT_EQ(connect("relay.invalid:").error(), make_error_code(ConnectFailure::InvalidPort));
}

TEST_F(ConnectServerTest, AConnectionThatHangsEndsAtTheLimit) {
  // A listener whose backlog is full drops further handshakes, so the next connect hangs.
  asio::ip::tcp::acceptor listener(runtime.context());
  // Opened, bound and set listening in separate steps because the backlog must be 0; the
  // constructor that takes an endpoint would listen with the default one.
  listener.open(asio::ip::tcp::v4());
  listener.bind({asio::ip::make_address("127.0.0.1"), 0});
  listener.listen(0);
  const auto port = listener.local_endpoint().port();
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so that connect returns at once even when its handshake gets no answer.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  const auto start = std::chrono::steady_clock::now();
  auto socket = connect("127.0.0.1:" + std::to_string(port), 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(socket.has_value());
  EXPECT_EQ(io_error_text(socket.error()), "tiempo de espera agotado");
  // The limit is 300 ms; the lower bound leaves 50 ms for timer differences, the upper one for a
  // busy machine.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
  for (int fd : fillers) ::close(fd);
}

TEST(ConnectErrorText, OwnFailuresShowTheirTextAlone) {
  EXPECT_EQ(io_error_text(make_error_code(ConnectFailure::TimedOut)), "tiempo de espera agotado");
  EXPECT_EQ(io_error_text(make_error_code(ConnectFailure::NoAddresses)), "could not resolve to any address");
}

}  // namespace
}  // namespace tervalo::core
