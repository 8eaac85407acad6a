// Fuzzes the ClientMsg decoder: arbitrary payloads never crash or over-allocate, and what decodes round-trips.
#include "../tests/message_samples.hpp"
#include "fuzz_round_trip.hpp"
#include "tervalo/proto/messages.hpp"

using namespace tervalo::proto;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::write_seeds_if_asked(fuzz::encoded_all(samples::client_msgs(), encode_client_msg));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_round_trip({data, size}, decode_client_msg, encode_client_msg);
  return 0;
}
