#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/common/error.h"
#include "core/server_config/ipv4.h"
#include "core/common/secret.h"
#include "core/server_config/server_document.h"

namespace corvane {

struct EnrolmentResult {
  std::string ip_address;
  std::string client_config_path;
  // Carries the client's private seed.
  SecretString export_payload;
};

// The next host number over the peers' addresses (10 when none; 255 means
// the pool A.B.C.10-254 is exhausted).
unsigned next_host_number(std::span<const PeerRecord> peers, const Ipv4& server_ip);

// Loads server.toml, chooses the address, makes the client's keys, appends
// the entry and writes both files (the client file first), under an exclusive
// lock on the configuration's directory.
Result<EnrolmentResult> add_client(const std::string& config_path, const std::string& peer_id,
                                   const std::optional<std::string>& requested_ip);

}  // namespace corvane
