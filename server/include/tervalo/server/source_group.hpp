#pragma once

#include <asio/ip/address.hpp>

namespace tervalo::server {

// The key under which one client's requests and connections are counted: an IPv4 address as it is,
// a whole IPv6 /64 (one holder usually gets one; per address it could pose as countless clients),
// and an IPv4-mapped IPv6 address as its IPv4 address.
asio::ip::address source_group(const asio::ip::address& source);

}  // namespace tervalo::server
