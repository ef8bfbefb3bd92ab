/*
 * Picks the next automatic host number in the server's /24 from the highest one in use, so an
 * address freed below the highest is not handed out again.
 */
#include "core/enrolment/address_pool.h"

#include <fmt/format.h>

namespace corvane {

bool in_server_network(const Ipv4& ip, const Ipv4& server_ip) {
  return ip[0] == server_ip[0] && ip[1] == server_ip[1] && ip[2] == server_ip[2];
}

unsigned next_host_number(std::span<const PeerRecord> peers, const Ipv4& server_ip) {
  unsigned next = kPoolFirstHost;
  for (const PeerRecord& peer : peers) {
    const std::string* text = peer.ip_address.get();
    if (text == nullptr) continue;
    auto ip = parse_ipv4(*text);
    if (!ip || !in_server_network(*ip, server_ip)) continue;
    const unsigned host = (*ip)[3];
    // Hosts 10 and 12 give 13; host 5 changes nothing. 254 gives 255, and 255 stays there.
    if (host >= next) next = host == kPoolEndHost ? kPoolEndHost : host + 1;
  }
  return next;
}

std::string pool_range(const Ipv4& s) {
  return fmt::format("{}.{}.{}.{}-{}", s[0], s[1], s[2], kPoolFirstHost, kPoolEndHost - 1);
}

}  // namespace corvane
