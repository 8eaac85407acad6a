// Fuzzes the SessionMsg decoder: arbitrary payloads never crash or over-allocate, and what decodes round-trips.
#include "../tests/message_samples.hpp"
#include "fuzz_round_trip.hpp"
#include "tervalo/proto/messages.hpp"

TERVALO_MESSAGE_FUZZER(tervalo::proto::samples::session_msgs, tervalo::proto::encode_session_msg,
                       tervalo::proto::decode_session_msg)
