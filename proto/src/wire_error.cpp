/*
 * Describes codec and connection failures as text. A WireError is a kind plus the one detail that
 * belongs to it, set together by the factory functions, and the two renderers switch on the kind
 * to decide which detail to read. display() gives a Spanish sentence, while debug() gives a
 * compact form with identifiers, such as Codec(InputEnded).
 */
#include "tervalo/proto/wire_error.hpp"

#include <fmt/format.h>

namespace tervalo::proto {

std::string_view codec_error_text(CodecError error) {
  switch (error) {
    case CodecError::InputEnded:
      return "los datos terminan antes de tiempo";
    case CodecError::VarintOverflow:
      return "entero demasiado largo";
    case CodecError::InvalidBool:
      return "valor booleano no válido";
    case CodecError::InvalidUtf8:
      return "texto UTF-8 no válido";
    case CodecError::InvalidOptionTag:
      return "marca de valor opcional no válida";
    case CodecError::UnknownVariant:
      return "variante desconocida";
  }
  // Reached only for a value outside the enumerators listed above.
  return "error desconocido";
}

std::string_view codec_error_name(CodecError error) {
  switch (error) {
    case CodecError::InputEnded:
      return "InputEnded";
    case CodecError::VarintOverflow:
      return "VarintOverflow";
    case CodecError::InvalidBool:
      return "InvalidBool";
    case CodecError::InvalidUtf8:
      return "InvalidUtf8";
    case CodecError::InvalidOptionTag:
      return "InvalidOptionTag";
    case CodecError::UnknownVariant:
      return "UnknownVariant";
  }
  return "Unknown";
}

// The factories fill just the field that fits the kind, so `io_`, `length_` and `codec_` mean
// something only under their own kind.
WireError WireError::io(std::error_code ec) {
  WireError e(Kind::Io);
  e.io_ = ec;
  return e;
}

// `length` is the size that was refused; SecureReader passes the one announced in the frame
// header, before reading the payload.
WireError WireError::too_large(std::size_t length) {
  WireError e(Kind::TooLarge);
  e.length_ = length;
  return e;
}

WireError WireError::codec(CodecError error) {
  WireError e(Kind::Codec);
  e.codec_ = error;
  return e;
}

WireError WireError::closed() { return WireError(Kind::Closed); }

// Carries no detail: the secure channel returns it alike for a payload too short for a tag, a
// failed tag and a used-up counter.
WireError WireError::crypto() { return WireError(Kind::Crypto); }

std::string WireError::display() const {
  switch (kind_) {
    case Kind::Io:
      return fmt::format("error de E/S: {}", io_.message());
    case Kind::TooLarge:
      return fmt::format("trama demasiado grande ({} bytes)", length_);
    case Kind::Codec:
      return fmt::format("error de codificación: {}", codec_error_text(codec_));
    case Kind::Closed:
      return "la conexión se ha cerrado";
    case Kind::Crypto:
      return "error de cifrado: los datos no son auténticos";
  }
  return {};
}

std::string WireError::debug() const {
  switch (kind_) {
    case Kind::Io:
      // Doubled braces are fmt's escape for literal ones, so the output reads Io(Error { category:
      // ... }).
      return fmt::format("Io(Error {{ category: \"{}\", code: {}, message: \"{}\" }})", io_.category().name(),
                         io_.value(), io_.message());
    case Kind::TooLarge:
      return fmt::format("TooLarge({})", length_);
    case Kind::Codec:
      return fmt::format("Codec({})", codec_error_name(codec_));
    case Kind::Closed:
      return "Closed";
    case Kind::Crypto:
      return "Crypto";
  }
  return {};
}

}  // namespace tervalo::proto
