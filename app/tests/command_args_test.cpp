#include "command_args.hpp"

#include <gtest/gtest.h>

namespace tervalo::app {
namespace {

using nlohmann::json;

// An empty result stands for success, which lets good and bad rows share one table.
std::string error_of(const json& args) {
  const std::string window = "viewer-1";
  CommandCall call{"viewer_ack", args, window};
  auto decoded = decode_args<std::uint32_t, std::uint64_t>(call, "n", "seq");
  return decoded ? "" : decoded.error();
}

TEST(CommandArgs, FirstBadKeyInTableOrderIsTheError) {
  struct Case {
    const char* args;
    const char* error;
  };
  // The first row is the largest 64-bit value; one more no longer fits and is refused. 4294967296
  // is 2^32, one past what n can hold, and 1.0 is refused because a JSON float is not taken as an
  // integer. When both keys are bad, only n is named.
  const Case cases[] = {
      {R"({"n": 1, "seq": 18446744073709551615})", ""},
      {R"({"seq": 1})", "falta el argumento «n» de la orden viewer_ack"},
      {R"({"n": -1, "seq": "x"})", "el argumento «n» de la orden viewer_ack no es válido"},
      {R"({"n": 4294967296, "seq": 1})", "el argumento «n» de la orden viewer_ack no es válido"},
      {R"({"n": 1.0, "seq": 1})", "el argumento «n» de la orden viewer_ack no es válido"},
      {R"({"n": 1})", "falta el argumento «seq» de la orden viewer_ack"},
      {R"({"n": 1, "seq": true})", "el argumento «seq» de la orden viewer_ack no es válido"},
      {R"({"n": 1, "seq": 18446744073709551616})", "el argumento «seq» de la orden viewer_ack no es válido"},
      {"null", "falta el argumento «n» de la orden viewer_ack"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(json::parse(c.args)), c.error) << c.args;
  }
}

TEST(CommandArgs, TextOrNullAcceptsAbsenceAndRefusesOtherTypes) {
  const std::string window = "main";
  auto decode = [&](const char* text) {
    json args = json::parse(text);
    CommandCall call{"set_permanent_password", args, window};
    return decode_args<std::optional<std::string>>(call, "password");
  };
  // A missing key and an explicit null give the same empty optional.
  EXPECT_EQ(std::get<0>(*decode(R"({})")), std::nullopt);
  EXPECT_EQ(std::get<0>(*decode(R"({"password": null})")), std::nullopt);
  EXPECT_EQ(std::get<0>(*decode(R"({"password": "ñandú123"})")), "ñandú123");
  EXPECT_FALSE(decode(R"({"password": 5})"));
}

TEST(CommandArgs, SmallIntegersStayInRange) {
  const std::string window = "viewer-2";
  json ok = {{"index", 255}};
  json over = {{"index", 256}};
  // 255 is the last value that fits in 8 bits; a plain narrowing of 256 would give 0.
  EXPECT_EQ(std::get<0>(*decode_args<std::uint8_t>(CommandCall{"viewer_display", ok, window}, "index")), 255);
  EXPECT_FALSE(decode_args<std::uint8_t>(CommandCall{"viewer_display", over, window}, "index"));
}

}  // namespace
}  // namespace tervalo::app
