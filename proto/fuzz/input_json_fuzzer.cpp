// Fuzzes the JSON text reader of input events: arbitrary text never crashes; what it accepts, the
// reader of parsed values accepts alike, and the event round-trips through the binary form.
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "fuzz_round_trip.hpp"
#include "tervalo/proto/input_json.hpp"
#include "tervalo/proto/messages.hpp"

using namespace tervalo::proto;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::vector<std::string_view> seeds = {
      R"({"MouseMove": {"x": 10, "y": -20}})", R"({"MouseButton": {"button": "Forward", "down": true}})",
      R"({"Wheel": {"dx": 0, "dy": -1}})",     R"({"Key": {"code": "KeyA", "down": false}})",
      R"({"Text": {"text": "ñ\u00e9"}})",      R"("ReleaseAll")",
      R"({"SecureAttention": null})",          R"({"MouseMove": {"x": 1, "x": 2.5, "y": 2147483648}})",
  };
  fuzz::write_seeds_if_asked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto event = input_event_from_json_text(text);
  if (!event) return 0;
  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  fuzz::require(!value.is_discarded(), "accepted text does not parse");
  const auto from_value = input_event_from_json(value);
  fuzz::require(from_value.has_value() && *from_value == *event, "text and value readers disagree");
  const Bytes encoded = encode_input_event(*event);
  fuzz::check_round_trip(encoded, decode_input_event, encode_input_event);
  return 0;
}
