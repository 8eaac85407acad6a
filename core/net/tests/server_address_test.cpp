/*
 * Checks how normalize_server_address trims an address and adds port 21300 when none is given.
 */
#include <gtest/gtest.h>

#include "tervalo/core/server_address.hpp"

namespace tervalo::core {
namespace {

TEST(NormalizeServerAddress, CompletesThePortWhereItIsMissing) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // A colon at the end counts as a port already given, and the text stays as it is. Several colons
  // without brackets are taken for an IPv6 address and get brackets, even in a:b:c. Blanks go at
  // the ends only.
  const Case cases[] = {
      {"10.0.0.5", "10.0.0.5:21300"},
      {"10.0.0.5:443", "10.0.0.5:443"},
      {"relay.example.com", "relay.example.com:21300"},
      {"relay.example.com:8080", "relay.example.com:8080"},
      {"relay.example.com:", "relay.example.com:"},
      {"::1", "[::1]:21300"},
      {"[::1]", "[::1]:21300"},
      {"[::1]:5000", "[::1]:5000"},
      {"[::1]:", "[::1]:"},
      {"a:b:c", "[a:b:c]:21300"},
      {"[fe80::1", "[fe80::1:21300"},
      {"", ":21300"},
      {" \t\n", ":21300"},
      {"  relay.example.com\n", "relay.example.com:21300"},
      {"\xC2\xA0" "10.0.0.5" "\xE3\x80\x80", "10.0.0.5:21300"},
      {"\xE2\x80\xA8" "host" "\xC2\x85", "host:21300"},
      {"in ner", "in ner:21300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_server_address(c.in), c.out);
  }
}

}  // namespace
}  // namespace tervalo::core
