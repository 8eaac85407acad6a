// Fuzzes the ServerMsg decoder: arbitrary payloads never crash or over-allocate, and what decodes round-trips.
#include "../tests/message_samples.hpp"
#include "fuzz_round_trip.hpp"
#include "tervalo/proto/messages.hpp"

TERVALO_MESSAGE_FUZZER(tervalo::proto::samples::server_msgs, tervalo::proto::encode_server_msg,
                       tervalo::proto::decode_server_msg)
