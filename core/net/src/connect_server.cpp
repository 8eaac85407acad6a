/*
 * Opens the TCP connection to a server address within one time limit. The address text is
 * normalized and split into host and port; a numeric host becomes an endpoint directly, while a
 * name goes to the blocking resolver on the pool and comes back through a oneshot channel. The
 * endpoints are then tried one after another until one connects. Failures travel as
 * std::error_code values, with two local categories for the connect and getaddrinfo cases, and
 * io_error_text turns them into text for logs and events.
 */
#include "tervalo/core/connect_server.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "tervalo/core/server_address.hpp"
#include "tervalo/rt/oneshot.hpp"
#include "tervalo/rt/task.hpp"

namespace tervalo::core {

namespace {

using asio::ip::tcp;
using Endpoints = std::vector<tcp::endpoint>;
using Lookup = std::expected<Endpoints, std::error_code>;
using Connected = std::expected<tcp::socket, std::error_code>;

class ConnectCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "tervalo.connect"; }
  std::string message(int value) const override {
    switch (static_cast<ConnectFailure>(value)) {
      case ConnectFailure::TimedOut: return "tiempo de espera agotado";
      case ConnectFailure::NoAddresses: return "could not resolve to any address";
      case ConnectFailure::InvalidPort: return "invalid port value";
    }
    // Reached for a value outside the enumerators, since an error_code can carry an arbitrary int.
    return "connection error";
  }
};

class LookupCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "getaddrinfo"; }
  std::string message(int value) const override { return ::gai_strerror(value); }
};

// Error categories are compared by address, so each must exist as this one object; io_error_text
// relies on that.
const ConnectCategory connect_category_instance;
const LookupCategory lookup_category_instance;

// Where to connect: the host text and port, and the address itself when the text is numeric.
struct Target {
  std::string host;
  std::uint16_t port = 0;
  std::optional<tcp::endpoint> numeric;
};

// Splits at the last colon, so "[::1]:443" gives host "[::1]" and port 443. A missing colon is
// reported as an invalid port.
std::expected<Target, std::error_code> split_address(std::string_view a) {
  const auto colon = a.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(make_error_code(ConnectFailure::InvalidPort));
  Target target{std::string(a.substr(0, colon)), 0, std::nullopt};
  const std::string_view port = a.substr(colon + 1);
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), target.port);
  // The whole text after the colon must be digits that fit 16 bits: "443x" stops early at the x,
  // and "65536" is out of range.
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size())
    return std::unexpected(make_error_code(ConnectFailure::InvalidPort));
  // "1.2.3.4:p" and "[v6]:p" are addresses already: no lookup.
  std::error_code parse_error;
  const std::string_view host = target.host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    auto v6 = asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), parse_error);
    // Bracketed text that does not parse is no error here: numeric stays empty and the text goes
    // to the resolver as it stands.
    if (!parse_error) target.numeric = tcp::endpoint(v6, target.port);
  } else {
    auto v4 = asio::ip::make_address_v4(target.host, parse_error);
    if (!parse_error) target.numeric = tcp::endpoint(v4, target.port);
  }
  return target;
}

// The system resolver; blocking, so it runs on the pool.
Lookup lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // EAI_SYSTEM means that the real cause is in errno, so it must be read before another call can
  // change it.
  if (rc == EAI_SYSTEM) return std::unexpected(std::error_code(errno, std::system_category()));
  if (rc != 0) return std::unexpected(std::error_code(rc, lookup_category_instance));
  Endpoints endpoints;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    tcp::endpoint endpoint;
    std::memcpy(endpoint.data(), ai->ai_addr, ai->ai_addrlen);
    endpoint.resize(ai->ai_addrlen);
    // No service name was given to getaddrinfo, so the port has to be filled in here.
    endpoint.port(port);
    endpoints.push_back(endpoint);
  }
  ::freeaddrinfo(found);
  return endpoints;
}

asio::awaitable<Lookup> resolve(const Target& target, rt::BlockingPool& pool) {
  if (target.numeric) co_return Endpoints{*target.numeric};
  auto [tx, rx] = rt::oneshot<Lookup>();
  // The job owns copies of the host and port because it may still be running after a timeout has
  // ended the waiting coroutine and its Target.
  asio::post(pool.executor(), [tx = std::move(tx), host = target.host, port = target.port]() mutable {
    tx.send(lookup(host, port));  // dropped if the caller has given up
  });
  auto found = co_await rx.recv();
  if (!found) co_return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  co_return std::move(*found);
}

asio::awaitable<Connected> resolve_and_connect(std::string address, rt::BlockingPool& pool,
                                               asio::any_io_executor socket_executor) {
  auto target = split_address(address);
  if (!target) co_return std::unexpected(target.error());
  auto endpoints = co_await resolve(*target, pool);
  if (!endpoints) co_return std::unexpected(endpoints.error());
  if (endpoints->empty()) co_return std::unexpected(make_error_code(ConnectFailure::NoAddresses));
  std::error_code last;
  for (const auto& endpoint : *endpoints) {
    // Each endpoint gets a new socket, so a failed try leaves nothing behind for the next one,
    // which may also be of the other address family.
    tcp::socket socket(socket_executor);
    auto [ec] = co_await socket.async_connect(endpoint, asio::experimental::as_tuple(asio::use_awaitable));
    if (!ec) co_return std::move(socket);
    // Cancellation must leave the loop here; taken as an ordinary failure, it would start a
    // connection to the next endpoint.
    rt::throw_if_cancelled(ec);
    last = ec;
  }
  // With several endpoints, the error of the last one tried is reported.
  co_return std::unexpected(last);
}

}  // namespace

std::error_code make_error_code(ConnectFailure failure) {
  return {static_cast<int>(failure), connect_category_instance};
}

const std::error_category& lookup_category() { return lookup_category_instance; }

// Local connect failures read as plain text, such as "invalid port value"; other errors also get
// their number, as in "Connection refused (código 111)" on Linux.
std::string io_error_text(const std::error_code& error) {
  if (error.category() == connect_category_instance) return error.message();
  return fmt::format("{} (código {})", error.message(), error.value());
}

asio::awaitable<std::expected<asio::ip::tcp::socket, std::error_code>> connect_server(
    std::string_view address, rt::BlockingPool& pool, std::chrono::steady_clock::duration limit) {
  auto executor = co_await asio::this_coro::executor;
  std::string normalized = normalize_server_address(address);
  // Named, not a temporary inside the co_await: g++ 12 may destroy such temporaries twice.
  auto operation = resolve_and_connect(std::move(normalized), pool, executor);
  // The limit covers the lookup and all connection tries together, not each one. The result is
  // nested: the outer level fails on timeout, the inner one on a lookup or connect error.
  auto attempt = co_await rt::with_timeout(limit, std::move(operation));
  if (!attempt) co_return std::unexpected(make_error_code(ConnectFailure::TimedOut));
  if (!*attempt) co_return std::unexpected(attempt->error());
  tcp::socket socket = std::move(**attempt);
  std::error_code ec;
  // Turns off Nagle's algorithm, so small messages are not held back to be merged. Failure to set
  // it fails the whole connection.
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) co_return std::unexpected(ec);
  co_return std::move(socket);
}

}  // namespace tervalo::core
