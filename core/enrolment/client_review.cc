/*
 * Compares a client file with what the server's configuration says it should hold, and words the
 * resulting messages. server_values derives the expected key and endpoint once; carries_server,
 * compare_client_file and expected_client_text take that result. The comparison reports stale
 * server values, wrong fields and differing layout separately, so a caller can treat them
 * differently. The message functions below format text and decide nothing.
 */
#include "core/enrolment/client_review.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/common/escape.h"
#include "core/common/text.h"
#include "core/identity/hex.h"
#include "core/identity/key_pair.h"

namespace corvane {

namespace {

std::string quoted(std::string_view text) { return "'" + escaped(text, EscapeStyle::Display) + "'"; }

SecretString render(const std::string& peer_id, const ClientConfig& file, std::string server_key,
                    std::string endpoint) {
  SecretString key;
  // add-client writes lowercase digits.
  for (const char c : file.identity_key.view()) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return render_client_config({peer_id, std::move(key), std::move(server_key), std::move(endpoint), false});
}

}  // namespace

ServerValues server_values(const ServerConfig& config) {
  return {to_hex(key_pair_from_seed(config.identity_seed).public_key),
          format_server_endpoint(config.public_addr, config.listen_port, config.public_port)};
}

// Takes nothing but the identity key from the file. Comments and extra keys an operator added are
// absent from the result, and tls comes out false.
SecretString expected_client_text(const ServerValues& server, const std::string& peer_id, const ClientConfig& file) {
  return render(peer_id, file, server.public_key, server.endpoint);
}

bool carries_server(const ServerValues& server, const ClientConfig& file) {
  return equal_ignoring_ascii_case(file.server_public_key, server.public_key) && file.server_endpoint == server.endpoint;
}

ClientFileDiff compare_client_file(const ServerValues& server, const std::string& peer_id, const ClientConfig& file,
                                   std::string_view text) {
  ClientFileDiff diff;
  diff.server_key = !equal_ignoring_ascii_case(file.server_public_key, server.public_key);
  diff.endpoint = file.server_endpoint != server.endpoint;
  if (file.peer_id != peer_id) diff.mismatched.emplace_back("peer_id");
  // The line break is part of the match, so a header for "lab2" does not pass for peer "lab".
  const std::string header = "# Client Configuration for " + peer_id + "\n";
  if (!text.starts_with(header)) diff.mismatched.emplace_back("header comment");
  if (file.tls) diff.mismatched.emplace_back("tls");
  // The file with only its server key and endpoint brought up to date.
  const SecretString same = render(peer_id, file, diff.server_key ? file.server_public_key : server.public_key,
                                   diff.endpoint ? file.server_endpoint : server.endpoint);
  diff.layout = same.view() != text;
  return diff;
}

// Here and in the next function who is inserted as given, without quoting or escaping, so the
// caller passes text fit for display.
std::string missing_client_file_message(std::string_view who, std::string_view name) {
  return fmt::format("{} has no client file {} in the directory", who, quoted(name));
}

std::string unnamed_client_file_message(std::string_view who, const Error& why) {
  return fmt::format("{} cannot have a client file: {}", who, why.message);
}

std::string unreadable_client_file_message(std::string_view name, const Error& why) {
  // The error is flattened to one line first and escaped afterwards, which keeps the whole message
  // on a single line.
  return fmt::format("Client file {} cannot be read: {}", quoted(name),
                     escaped(one_line(why), EscapeStyle::Display));
}

std::string foreign_key_message(std::string_view name, std::string_view peer_id) {
  return fmt::format("Client file {} holds a key that is not the public_key of peer {}", quoted(name),
                     quoted(peer_id));
}

std::string stale_server_key_message(std::string_view name) {
  return fmt::format("Client file {}: server_public_key is not the server's public key", quoted(name));
}

std::string stale_endpoint_message(std::string_view name, std::string_view endpoint, std::string_view today) {
  return fmt::format("Client file {}: server_endpoint {} is not the server's endpoint {}", quoted(name),
                     quoted(endpoint), quoted(today));
}

std::string client_file_mismatch_message(std::string_view name, std::string_view peer_id,
                                         const std::vector<std::string>& mismatched) {
  // For {"peer_id", "tls"} this reads "its peer_id, tls are not what ...", and for a single name
  // "is". The list should hold at least one name, or the sentence has no subject.
  std::string what;
  for (const std::string& m : mismatched) what += (what.empty() ? "" : ", ") + m;
  return fmt::format("Client file {}: its {} {} not what add-client writes for peer {}", quoted(name), what,
                     mismatched.size() == 1 ? "is" : "are", quoted(peer_id));
}

}  // namespace corvane
