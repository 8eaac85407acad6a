/*
 * Opens connections to the X server and turns the failures xcb reports into text for the user.
 * After open has found the screen, requests are confirmed through check or await_reply, and both
 * use request_error for a refusal. xcb does not recover a connection that has failed, so once
 * broken() is true the object has to be replaced.
 */
#include "xcb_connection.hpp"

#include <mutex>

#include <fmt/format.h>

namespace tervalo::platform::x11 {
namespace {

std::string connection_text(int code) {
  switch (code) {
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "el servidor X no admite una extensión necesaria";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "sin memoria para la conexión con el servidor X";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "petición demasiado grande para el servidor X";
    case XCB_CONN_CLOSED_PARSE_ERR: return "nombre de pantalla X no válido";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "el servidor X no tiene esa pantalla";
    default: return "se ha perdido la conexión con el servidor X";
  }
}

// xcb_connect finds the authority file through libXau, which builds its name in a static buffer.
std::mutex connect_mutex;

}  // namespace

std::expected<XcbConnection, std::string> XcbConnection::open(const std::string& display) {
  int screen_number = 0;
  XcbConnection c;
  {
    std::lock_guard lock(connect_mutex);
    // An empty name becomes null, which makes xcb use DISPLAY. xcb_connect returns an object even
    // on failure, and that must be disconnected too, so it is stored before the error is tested.
    c.conn_.reset(xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number));
  }
  if (int code = xcb_connection_has_error(c.conn_.get()); code != 0) {
    return std::unexpected(fmt::format("no se puede conectar con el servidor X: {}", connection_text(code)));
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c.conn_.get()));
  // For ":0.1" the screen number is 1, so the iterator moves one step; a number past the last
  // screen leaves rem at 0.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) {
    xcb_screen_next(&it);
  }
  if (it.rem == 0) {
    return std::unexpected(connection_text(XCB_CONN_CLOSED_INVALID_SCREEN));
  }
  c.screen_ = it.data;
  return c;
}

std::string XcbConnection::broken_text() const { return connection_text(xcb_connection_has_error(conn_.get())); }

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. Without
// an error, the state of the connection decides the text.
std::string XcbConnection::request_error(std::string_view what, xcb_generic_error_t* error) const {
  if (error != nullptr) {
    auto text = fmt::format("{}: el servidor X ha respondido con el error {}", what, error->error_code);
    std::free(error);
    return text;
  }
  if (broken()) {
    return fmt::format("{}: {}", what, broken_text());
  }
  return fmt::format("{}: sin respuesta del servidor X", what);
}

std::expected<void, std::string> XcbConnection::check(xcb_void_cookie_t cookie, std::string_view what) const {
  if (xcb_generic_error_t* error = xcb_request_check(conn_.get(), cookie)) {
    return std::unexpected(request_error(what, error));
  }
  // xcb_request_check also returns null when the connection is lost, so a null alone does not
  // prove success.
  if (broken()) {
    return std::unexpected(fmt::format("{}: {}", what, broken_text()));
  }
  return {};
}

std::expected<xcb_atom_t, std::string> XcbConnection::intern(std::string_view name) const {
  // The 0 asks the server to create the atom if it does not exist yet.
  auto reply = await_reply<xcb_intern_atom_reply_t>(
      *this, xcb_intern_atom(get(), 0, static_cast<std::uint16_t>(name.size()), name.data()), xcb_intern_atom_reply,
      "InternAtom");
  if (!reply) {
    return std::unexpected(std::move(reply.error()));
  }
  return (*reply)->atom;
}

}  // namespace tervalo::platform::x11
