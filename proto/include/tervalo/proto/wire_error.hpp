#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace tervalo::proto {

// Why a payload did not decode.
enum class CodecError { InputEnded, VarintOverflow, InvalidBool, InvalidUtf8, InvalidOptionTag, UnknownVariant };

// The kind's user text (Spanish), used inside WireError's display text.
std::string_view codec_error_text(CodecError);
// The kind's name, as in debug renderings ("InputEnded").
std::string_view codec_error_name(CodecError);

// The one error value of every frame and message operation on a connection.
class WireError {
 public:
  enum class Kind { Io, TooLarge, Codec, Closed, Crypto };

  static WireError io(std::error_code ec);
  static WireError too_large(std::size_t length);
  static WireError codec(CodecError error);
  static WireError closed();
  static WireError crypto();

  Kind kind() const { return kind_; }
  std::error_code io_error() const { return io_; }   // meaningful for Io
  std::size_t length() const { return length_; }     // meaningful for TooLarge
  CodecError codec_error() const { return codec_; }  // meaningful for Codec

  // The text users and logs see, e.g. "trama demasiado grande (16777217 bytes)".
  std::string display() const;
  // The structured form, e.g. "TooLarge(16777217)".
  std::string debug() const;

  bool operator==(const WireError&) const = default;

 private:
  explicit WireError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::error_code io_;
  std::size_t length_ = 0;
  CodecError codec_ = CodecError::InputEnded;
};

}  // namespace tervalo::proto
