// A client file held against what add-client would write for its entry
// today, and the words check and refresh-clients both use for its problems.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/enrolment/client_config.h"
#include "core/server_config/loader.h"

namespace corvane {

// What every client file carries of the server.
struct ServerValues {
  std::string public_key;  // lowercase hexadecimal
  std::string endpoint;
};

ServerValues server_values(const ServerConfig& config);

// The text add-client would write for `peer_id` with the client key `file`
// holds.
SecretString expected_client_text(const ServerValues& server, const std::string& peer_id, const ClientConfig& file);

// How a client file whose key is its entry's differs from that text.
struct ClientFileDiff {
  bool server_key = false;  // another server key (compared as bytes)
  bool endpoint = false;
  // Of peer_id, the header comment and tls, those add-client would write
  // otherwise, in that order.
  std::vector<std::string> mismatched;
  // Any byte besides the server key and the endpoint.
  bool layout = false;

  bool any() const { return server_key || endpoint || layout; }
};

// Whether the client file carries the server's key and endpoint.
bool carries_server(const ServerValues& server, const ClientConfig& file);

ClientFileDiff compare_client_file(const ServerValues& server, const std::string& peer_id, const ClientConfig& file,
                                   std::string_view text);

// The messages, one line each; `name` is the client file's name and
// `who` names the entry ("Peer 'a'").
std::string missing_client_file_message(std::string_view who, std::string_view name);
std::string unnamed_client_file_message(std::string_view who, const Error& why);
std::string unreadable_client_file_message(std::string_view name, const Error& why);
std::string foreign_key_message(std::string_view name, std::string_view peer_id);
std::string stale_server_key_message(std::string_view name);
std::string stale_endpoint_message(std::string_view name, std::string_view endpoint, std::string_view today);
std::string client_file_mismatch_message(std::string_view name, std::string_view peer_id,
                                         const std::vector<std::string>& mismatched);

}  // namespace corvane
