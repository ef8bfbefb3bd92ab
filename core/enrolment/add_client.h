#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/common/error.h"
#include "core/enrolment/address_pool.h"
#include "core/server_config/ipv4.h"
#include "core/common/secret.h"
#include "core/server_config/server_document.h"
#include "core/server_config/templates.h"

namespace corvane {

struct EnrolmentResult {
  std::string ip_address;
  std::string client_config_path;
  // Carries the client's private seed.
  SecretString export_payload;
  // rekey-client: the entry's note did not read (see
  // check_metadata_for_revocation).
  std::optional<std::string> warning;
};

// What add-client is asked to give the entry besides its keys.
struct WantedMetadata {
  std::optional<std::string> expires;  // as it is to be written
  // It was given as Nd / Nh: to --if-missing, it asks only that an expiry
  // be in place.
  bool expires_counted_from_now = false;
  std::optional<std::string> note;
};

// Loads server.toml, chooses the address, makes the client's keys, appends
// the entry and writes both files (the client file first), under an exclusive
// lock on the configuration's directory.
// `metadata` holds the new entry's expiry and note, when it has them.
Result<EnrolmentResult> add_client(const std::string& config_path, const std::string& peer_id,
                                   const std::optional<std::string>& requested_ip, const WantedMetadata& metadata = {});

// The entry of a peer that was already enrolled.
struct ExistingEnrolment {
  // Its ip_address, when that is a string.
  std::optional<std::string> ip_address;
  std::string client_config_path;
  // Rebuilt from the client file when it is there and holds the entry's key.
  std::optional<SecretString> export_payload;
  // Why there is no payload although the client file is there.
  std::optional<std::string> client_file_problem;
};

// add_client unless server.toml already holds the peer: with exactly one
// entry of `peer_id`, nothing is written, no key is made, and that entry is
// returned. Several entries of the id are an error unless `requested_ip`
// picks one of them (select_peer). An expiry or note in `metadata` that
// differs from the entry's is refused ("Peer '{}' exists with another
// expiry; use set-client", or "another note"): a date or time agrees when it
// is the same moment, an expiry counted from now with any expiry. The check
// is made under the same lock as the enrolment, so of concurrent runs for
// one peer id only the first enrols.
Result<std::variant<EnrolmentResult, ExistingEnrolment>> add_client_if_missing(
    const std::string& config_path, const std::string& peer_id, const std::optional<std::string>& requested_ip,
    const WantedMetadata& metadata = {});

}  // namespace corvane
