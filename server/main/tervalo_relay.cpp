// tervalo-relay: serves until SIGINT or SIGTERM, then closes every connection and exits 0.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "tervalo/server/command_line.hpp"
#include "tervalo/server/relay_server.hpp"

// Exit codes: 2 for a bad command line, 1 when the server cannot start, 0 after help, version or a
// stop signal.
int main(int argc, char** argv) {
  using namespace tervalo::server;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto command_line = parse_command_line(args, [](std::string_view name) {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy. An
    // unset variable gives a null pointer, turned into the empty text that EnvLookup specifies.
    const char* value = std::getenv(std::string(name).c_str());
    return std::string(value ? value : "");
  });
  if (!command_line) {
    std::fprintf(stderr, "tervalo-relay: %s\n%s", command_line.error().c_str(), usage_text().c_str());
    return 2;
  }
  if (command_line->help || command_line->version) {
    std::fputs((command_line->help ? usage_text() : version_text()).c_str(), stdout);
    return 0;
  }
  spdlog::set_level(spdlog::level::from_str(command_line->log_level));

  // The worker threads inherit the blocked set; only sigwait below sees these signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Both flags are read here because the next step moves the configuration away.
  const bool keyed = command_line->config.access_key.has_value();
  const bool offers_update = command_line->config.update.has_value();
  auto server = RelayServer::start(std::move(command_line->config));
  if (!server) {
    spdlog::error("{}", server.error());
    return 1;
  }
  const auto endpoint = (*server)->local_endpoint();
  spdlog::info("escuchando en {}:{} (clave de acceso {}, autoactualización {})", endpoint.address().to_string(),
               endpoint.port(), keyed ? "exigida" : "no exigida", offers_update ? "ofrecida" : "no ofrecida");

  int received = 0;
  // A signal that arrived while the server was starting has stayed pending since the mask was set,
  // so this returns at once in that case.
  sigwait(&stop_signals, &received);
  spdlog::info("señal {} recibida; cerrando", received);
  (*server)->stop();
  spdlog::info("servidor detenido");
  return 0;
}
