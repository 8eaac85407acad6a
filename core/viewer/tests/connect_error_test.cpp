/*
 * Pins the exact Spanish wording of connection errors and how lower-level failures turn into them.
 * One group of tests checks the text each error displays, including text carried in from
 * elsewhere. The other feeds wire errors and server codes through the two conversion functions and
 * compares the result with the expected error.
 */
#include "tervalo/core/connect_error.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>

namespace tervalo::core {
namespace {

using Kind = ConnectError::Kind;
using Code = proto::ServerErrorCode;

// Only unreachable and other carry a text, shown after a fixed prefix and a colon; the remaining
// kinds have one fixed sentence each.
TEST(ConnectErrorTest, EveryVariantShowsItsText) {
  const struct {
    ConnectError error;
    const char* text;
  } cases[] = {
      {ConnectError::unreachable("tiempo de espera agotado"), "No se puede contactar con el servidor: tiempo de espera agotado"},
      {ConnectError::of(Kind::BadAccessKey), "Clave de acceso al servidor no válida"},
      {ConnectError::of(Kind::TargetOffline), "El equipo no está en línea"},
      {ConnectError::of(Kind::NoAnswer), "El equipo no ha respondido a tiempo"},
      {ConnectError::of(Kind::WrongPasswordGiven), "Contraseña incorrecta"},
      {ConnectError::of(Kind::TooManyAttempts), "Demasiados intentos fallidos; espera un minuto"},
      {ConnectError::of(Kind::ModeNotAllowed), "El equipo remoto no admite este tipo de acceso"},
      {ConnectError::of(Kind::Refused), "La persona del equipo remoto ha rechazado la conexión"},
      {ConnectError::of(Kind::IncompatibleVersion), "Versión no compatible; actualiza TERVALO Remote"},
      {ConnectError::other("el equipo remoto no es auténtico"), "Error de conexión: el equipo remoto no es auténtico"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(ConnectErrorTest, CarriedTextIsInsertedUnchanged) {
  // Braces and percent signs in a lower layer's text must not be read as a template.
  EXPECT_EQ(ConnectError::other("{} 100% {0}").display(), "Error de conexión: {} 100% {0}");
  // An empty carried text still leaves the prefix with its colon and trailing space; nothing is
  // trimmed.
  EXPECT_EQ(ConnectError::unreachable("").display(), "No se puede contactar con el servidor: ");
}

TEST(ConnectErrorTest, WireErrorBecomesOtherWithItsDisplayText) {
  const proto::WireError wires[] = {proto::WireError::closed(), proto::WireError::crypto(),
                                    proto::WireError::too_large(16777217),
                                    proto::WireError::io(asio::error::connection_reset)};
  for (const auto& wire : wires) {
    const ConnectError e = connect_error_from_wire(wire);
    EXPECT_EQ(e.kind(), Kind::Other);
    // The expectation is built from the wire error's own display text, so this pins the prefix and
    // not the wording of the lower layer.
    EXPECT_EQ(e.display(), "Error de conexión: " + wire.display());
  }
}

TEST(ConnectErrorTest, ServerCodesMapToTheirVariants) {
  // Four codes have a kind of their own and drop the server's message: BadVersion, Unauthorized,
  // Offline and Timeout. The other five become unreachable with the message kept, so the user sees
  // what the server said.
  const struct {
    Code code;
    ConnectError expected;
  } cases[] = {
      {Code::BadVersion, ConnectError::of(Kind::IncompatibleVersion)},
      {Code::Unauthorized, ConnectError::of(Kind::BadAccessKey)},
      {Code::BadProof, ConnectError::unreachable("mensaje del servidor")},
      {Code::IdInUse, ConnectError::unreachable("mensaje del servidor")},
      {Code::Offline, ConnectError::of(Kind::TargetOffline)},
      {Code::Timeout, ConnectError::of(Kind::NoAnswer)},
      {Code::RateLimited, ConnectError::unreachable("mensaje del servidor")},
      {Code::Protocol, ConnectError::unreachable("mensaje del servidor")},
      {Code::Busy, ConnectError::unreachable("mensaje del servidor")},
  };
  for (const auto& c : cases) {
    // Each case passes the same message, so the code's number is printed to tell which row failed.
    EXPECT_EQ(connect_error_from_server(c.code, "mensaje del servidor"), c.expected)
        << static_cast<int>(c.code);
  }
}

}  // namespace
}  // namespace tervalo::core
