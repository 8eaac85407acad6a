/*
 * Checks how an InputEvent is read from JSON through two entry points: input_event_from_json_text
 * takes raw text, input_event_from_json takes an already parsed tree. One table holds shapes that
 * both must accept and another holds shapes that both must refuse, which keeps the two in step.
 * The remaining tests use the text entry point alone, because repeated keys and broken syntax
 * cannot be seen in a parsed tree. A refusal has to come back as a returned error that carries a
 * message, not as an exception.
 */
#include "tervalo/proto/input_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tervalo/proto/debug.hpp"

namespace tervalo::proto {
namespace {

TEST(InputJson, AcceptedShapes) {
  using namespace input;
  struct Case {
    const char* text;
    InputEvent expected;
  };
  const Case cases[] = {
      {R"({"MouseMove": {"x": 10, "y": 20}})", MouseMove{10, 20}},
      {R"({"MouseMove": {"x": -2147483648, "y": 2147483647}})", MouseMove{-2147483648, 2147483647}},
      {R"({"MouseMove": {"x": 1, "y": 2, "z": 3}})", MouseMove{1, 2}},
      {R"({"MouseMove": {"y": 2, "x": 1, "z": 3, "z": 4}})", MouseMove{1, 2}},  // repeats of ignored keys
      {R"({"MouseButton": {"button": "Left", "down": true}})", MouseButton{MouseButtonKind::Left, true}},
      {R"({"MouseButton": {"button": "Forward", "down": false}})", MouseButton{MouseButtonKind::Forward, false}},
      {R"({"Wheel": {"dx": 0, "dy": -1}})", Wheel{0, -1}},
      {R"({"Key": {"code": "KeyA", "down": false}})", Key{"KeyA", false}},
      {R"({"Key": {"code": "", "down": true}})", Key{"", true}},
      {R"({"Text": {"text": "ñ"}})", Text{"ñ"}},
      {R"("ReleaseAll")", ReleaseAll{}},
      {R"("SecureAttention")", SecureAttention{}},
      {R"({"ReleaseAll": null})", ReleaseAll{}},
      {R"({"SecureAttention": null})", SecureAttention{}},
  };
  for (const Case& c : cases) {
    const auto from_text = input_event_from_json_text(c.text);
    // ASSERT ends the test on failure, because the next line dereferences the result. The streamed
    // message, with its error() call, is evaluated only when the check fails.
    ASSERT_TRUE(from_text.has_value()) << c.text << ": " << from_text.error();
    EXPECT_EQ(*from_text, c.expected) << c.text << " gave " << debug_string(*from_text);
    // nlohmann's parser keeps the last value of a repeated key, so the row with two "z" members
    // arrives here with just one.
    const auto from_value = input_event_from_json(nlohmann::json::parse(c.text));
    ASSERT_TRUE(from_value.has_value()) << c.text;
    EXPECT_EQ(*from_value, c.expected) << c.text;
  }
}

// Rows here must be well-formed JSON: the parse call in the loop throws on bad syntax, which would
// fail the test for the wrong reason. Malformed text belongs in the last test.
TEST(InputJson, RefusedShapes) {
  const char* cases[] = {
      R"("MouseMove")",  // variant with fields as a bare string
      R"("Teleport")",   // unknown variant
      R"({"Teleport": {}})",
      R"({"MouseMove": null})",
      R"({"MouseMove": [1, 2]})",
      R"({"MouseMove": {"x": 1.5, "y": 2}})",  // fraction
      R"({"MouseMove": {"x": 1.0, "y": 2}})",  // a float, even if integral
      R"({"MouseMove": {"x": 1e3, "y": 2}})",
      R"({"MouseMove": {"x": 2147483648, "y": 0}})",  // out of range
      R"({"MouseMove": {"x": -2147483649, "y": 0}})",
      R"({"MouseMove": {"x": 18446744073709551615, "y": 0}})",
      R"({"MouseMove": {"x": "1", "y": 2}})",  // wrong type
      R"({"MouseMove": {"x": 1}})",            // missing field
      R"({"MouseButton": {"button": "Side", "down": true}})",
      R"({"MouseButton": {"button": 0, "down": true}})",
      R"({"MouseButton": {"button": "Left", "down": 1}})",
      R"({"Key": {"code": 65, "down": true}})",
      R"({"Text": {"text": null}})",
      R"({"ReleaseAll": {}})",  // non-null value for a variant without fields
      R"({"ReleaseAll": 0})",
      R"({})",                                             // zero keys
      R"({"ReleaseAll": null, "SecureAttention": null})",  // several keys
      R"(7)",
      R"(null)",
      R"(["ReleaseAll"])",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(input_event_from_json_text(text).has_value()) << text;
    EXPECT_FALSE(input_event_from_json(nlohmann::json::parse(text)).has_value()) << text;
  }
}

// Only the text entry point can notice these. Once parsed, the first row is a tree with x = 2 and
// y = 3, which is an acceptable MouseMove.
TEST(InputJson, FieldOrVariantGivenTwiceIsRefusedFromText) {
  const char* cases[] = {
      R"({"MouseMove": {"x": 1, "x": 2, "y": 3}})",
      R"({"Key": {"code": "KeyA", "down": true, "down": false}})",
      R"({"ReleaseAll": null, "ReleaseAll": null})",
      R"({"Text": {"text": "a"}, "Text": {"text": "b"}})",
  };
  for (const char* text : cases) EXPECT_FALSE(input_event_from_json_text(text).has_value()) << text;
}

TEST(InputJson, MalformedTextIsAnErrorNotAnException) {
  for (const char* text : {"", "{", R"({"MouseMove": {"x": 1,)", "\xff", R"("ReleaseAll" x)"}) {
    // There is no matching call on a parsed tree, because nlohmann::json::parse would itself throw
    // on these inputs.
    const auto result = input_event_from_json_text(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_FALSE(result.error().empty());
  }
}

}  // namespace
}  // namespace tervalo::proto
