/*
 * Brings every failure of a connection attempt to one error type and gives it the Spanish sentence
 * the user reads. The two free functions choose a kind and keep or drop the incoming text;
 * display() later goes by the kind and adds the text only for the kinds that carry one.
 */
#include "tervalo/core/connect_error.hpp"

#include <fmt/format.h>

namespace tervalo::core {

std::string ConnectError::display() const {
  switch (kind_) {
    case Kind::Unreachable: return fmt::format("No se puede contactar con el servidor: {}", text_);
    case Kind::BadAccessKey: return "Clave de acceso al servidor no válida";
    case Kind::TargetOffline: return "El equipo no está en línea";
    case Kind::NoAnswer: return "El equipo no ha respondido a tiempo";
    case Kind::WrongPasswordGiven: return "Contraseña incorrecta";
    case Kind::TooManyAttempts: return "Demasiados intentos fallidos; espera un minuto";
    case Kind::ModeNotAllowed: return "El equipo remoto no admite este tipo de acceso";
    case Kind::Refused: return "La persona del equipo remoto ha rechazado la conexión";
    case Kind::IncompatibleVersion: return "Versión no compatible; actualiza TERVALO Remote";
    case Kind::Other: return fmt::format("Error de conexión: {}", text_);
  }
  // Every kind has returned above; a value outside the enumeration would otherwise run off the end
  // of the function.
  return fmt::format("Error de conexión: {}", text_);
}

ConnectError connect_error_from_wire(const proto::WireError& error) { return ConnectError::other(error.display()); }

ConnectError connect_error_from_server(proto::ServerErrorCode code, std::string message) {
  using Code = proto::ServerErrorCode;
  switch (code) {
    case Code::BadVersion: return ConnectError::of(ConnectError::Kind::IncompatibleVersion);
    case Code::Unauthorized: return ConnectError::of(ConnectError::Kind::BadAccessKey);
    case Code::Offline: return ConnectError::of(ConnectError::Kind::TargetOffline);
    case Code::Timeout: return ConnectError::of(ConnectError::Kind::NoAnswer);
    // These codes leave the switch and keep the server's text: Busy with "lleno" is shown as "No
    // se puede contactar con el servidor: lleno".
    case Code::BadProof:
    case Code::IdInUse:
    case Code::RateLimited:
    case Code::Protocol:
    case Code::Busy: break;
  }
  return ConnectError::unreachable(std::move(message));
}

}  // namespace tervalo::core
