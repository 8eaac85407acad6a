// Fuzzes the InputEvent decoder: arbitrary payloads never crash or over-allocate, and what decodes round-trips.
#include "../tests/message_samples.hpp"
#include "fuzz_round_trip.hpp"
#include "tervalo/proto/messages.hpp"

TERVALO_MESSAGE_FUZZER(tervalo::proto::samples::input_events, tervalo::proto::encode_input_event,
                       tervalo::proto::decode_input_event)
