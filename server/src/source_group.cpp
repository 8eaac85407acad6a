/*
 * Maps an address to the key it is counted under: IPv4 as it is, IPv4-mapped IPv6 as IPv4, other
 * IPv6 as its /64 network.
 */
#include "tervalo/server/source_group.hpp"

#include <algorithm>
#include <cstdint>

namespace tervalo::server {

asio::ip::address source_group(const asio::ip::address& source) {
  if (!source.is_v6()) return source;
  const auto v6 = source.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
  auto bytes = v6.to_bytes();
  // Clears the low 64 bits: 2001:db8:0:1::1 becomes 2001:db8:0:1::.
  std::fill(bytes.begin() + 8, bytes.end(), std::uint8_t{0});
  return asio::ip::address_v6(bytes);
}

}  // namespace tervalo::server
