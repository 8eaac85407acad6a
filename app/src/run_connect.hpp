#pragma once

// Turns a connection request into a running viewer session with its own window.

#include <cstdint>
#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "tervalo/app/app.hpp"

namespace tervalo::app {

// Connects to `target` with the settings of now and opens its viewer window. The window's number,
// or the text the user reads: "Conexión cancelada", a connection error, or "No se pudo abrir la
// ventana: {}" (the session is then closed). Runs inside a task on the runtime.
asio::awaitable<std::expected<std::uint32_t, std::string>> run_connect(App& app, std::uint64_t target,
                                                                       std::string password);

}  // namespace tervalo::app
