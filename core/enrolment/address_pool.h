// The automatic address pool of a server's /24: hosts 10 to 254, handed
// out in rising order, gaps never filled.
#pragma once

#include <span>
#include <string>

#include "core/server_config/ipv4.h"
#include "core/server_config/server_document.h"

namespace corvane {

inline constexpr unsigned kPoolFirstHost = 10;
// One past the last host; as a next host number it means the pool is used up.
inline constexpr unsigned kPoolEndHost = 255;

// The next host number over the peers' addresses in the server's /24
// (kPoolFirstHost when none; kPoolEndHost when the pool is exhausted).
unsigned next_host_number(std::span<const PeerRecord> peers, const Ipv4& server_ip);

// "A.B.C.10-254".
std::string pool_range(const Ipv4& server_ip);

// Whether `ip` lies in the server's /24.
bool in_server_network(const Ipv4& ip, const Ipv4& server_ip);

}  // namespace corvane
