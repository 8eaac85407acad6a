/*
 * Builds errors through the WireError factories and checks what can be read back: the kind, the
 * Spanish display text, the debug text and the payload, which also takes part in comparison. The
 * codec texts and names are checked apart, as they come from free functions.
 */
#include "tervalo/proto/wire_error.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <set>

namespace tervalo::proto {
namespace {

TEST(WireError, DisplayAndDebugTexts) {
  // The message is taken from the platform, so its wording may vary, but the expected debug text
  // fixes code 104, the Linux value of connection_reset.
  const std::error_code reset = std::make_error_code(std::errc::connection_reset);
  struct Case {
    WireError error;
    WireError::Kind kind;
    std::string display;
    std::string debug;
  };
  const Case cases[] = {
      {WireError::io(reset), WireError::Kind::Io, "error de E/S: " + reset.message(),
       "Io(Error { category: \"generic\", code: 104, message: \"" + reset.message() + "\" })"},
      {WireError::too_large(16777217), WireError::Kind::TooLarge, "trama demasiado grande (16777217 bytes)",
       "TooLarge(16777217)"},
      {WireError::codec(CodecError::UnknownVariant), WireError::Kind::Codec,
       "error de codificación: variante desconocida", "Codec(UnknownVariant)"},
      {WireError::closed(), WireError::Kind::Closed, "la conexión se ha cerrado", "Closed"},
      {WireError::crypto(), WireError::Kind::Crypto, "error de cifrado: los datos no son auténticos", "Crypto"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(WireError, CarriesItsPayloadAndComparesByIt) {
  EXPECT_EQ(WireError::too_large(5).length(), 5U);
  EXPECT_EQ(WireError::codec(CodecError::InvalidBool).codec_error(), CodecError::InvalidBool);
  EXPECT_EQ(WireError::io(asio::error::operation_aborted).io_error(), asio::error::operation_aborted);
  EXPECT_EQ(WireError::too_large(5), WireError::too_large(5));
  // The kinds are equal here, so the lengths 5 and 6 alone must make the errors differ.
  EXPECT_NE(WireError::too_large(5), WireError::too_large(6));
  EXPECT_NE(WireError::codec(CodecError::InvalidBool), WireError::codec(CodecError::InvalidUtf8));
  EXPECT_NE(WireError::closed(), WireError::crypto());
}

TEST(WireError, EveryCodecKindHasItsOwnTextAndName) {
  // This list is kept by hand: a new CodecError value is tested only once it is added here.
  const CodecError kinds[] = {CodecError::InputEnded,  CodecError::VarintOverflow,   CodecError::InvalidBool,
                              CodecError::InvalidUtf8, CodecError::InvalidOptionTag, CodecError::UnknownVariant};
  std::set<std::string_view> texts;
  for (const CodecError k : kinds) {
    EXPECT_FALSE(codec_error_text(k).empty());
    texts.insert(codec_error_text(k));
  }
  // The set drops duplicates, so two kinds sharing a text would leave 5 entries for 6 kinds.
  EXPECT_EQ(texts.size(), std::size(kinds));
  EXPECT_EQ(codec_error_name(CodecError::InvalidOptionTag), "InvalidOptionTag");
}

}  // namespace
}  // namespace tervalo::proto
