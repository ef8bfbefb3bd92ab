/*
 * Reads the host and port texts of an endpoint and writes server.toml with a root identity derived
 * from a mantra. parse_endpoint insists on a colon and then uses parse_host_port, which uses
 * parse_port, so a fault in the digits comes up as the cause of "Invalid port number".
 * bootstrap_server runs its cheap checks before the key derivation and works under the directory
 * lock. Replacing server.toml is the commit point: the journal lines are staged before it and
 * appended after it.
 */
#include "core/server_config/bootstrap.h"

#include <sys/stat.h>

#include "core/common/file_change.h"
#include "core/common/file_util.h"
#include "core/common/lock.h"
#include "core/journal/journal_record.h"
#include "core/common/secret.h"
#include "core/identity/hex.h"
#include "core/identity/identity.h"
#include "core/identity/random.h"
#include "core/server_config/templates.h"
#include "core/server_config/toml_text.h"

namespace corvane {

// An unsigned 16-bit decimal: an optional "+", then digits, leading zeros
// allowed. Scanned left to right, so the first fault found names the cause.
Result<uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  // A lone "+" is reported as an invalid digit, not as an empty string.
  if (digits.empty()) return fail("invalid digit found in string");
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so value is at most 65535 when the next one comes and 65535 * 10 +
    // 9 = 655359 fits in 32 bits, however long the text is.
    if (value > 65535) return fail("number too large to fit in target type");
  }
  return static_cast<uint16_t>(value);
}

Result<HostPort> parse_host_port(std::string_view text) {
  const size_t colon = text.find(':');
  // Without a colon, substr(0, npos) takes the whole text, so the host is already right before the
  // next check.
  HostPort out{std::string(text.substr(0, colon)), std::nullopt};
  if (colon == std::string_view::npos) return out;
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::unexpected(Error::wrap("Invalid port number", port.error()));
  out.port = *port;
  return out;
}

Result<void> check_endpoint_host(std::string_view host) { return refuse_control_characters("Endpoint host", host); }

Result<Endpoint> parse_endpoint(std::string_view endpoint) {
  if (endpoint.find(':') == std::string_view::npos) return fail("Invalid endpoint format. Expected HOST:PORT");
  auto parsed = parse_host_port(endpoint);
  if (!parsed) return std::unexpected(parsed.error());
  // The port is set here: a colon was found above, so parse_host_port either stored a port or
  // failed.
  return Endpoint{std::move(parsed->host), *parsed->port};
}

Result<RootKeys> make_root_keys(std::string_view mantra) {
  auto identity = derive_identity(mantra);
  if (!identity) return std::unexpected(identity.error());
  RootKeys root{std::move(*identity), Seed()};
  // The legacy key is random, not derived, so the same mantra does not bring it back.
  fill_random(root.legacy_key.span());
  return root;
}

Result<BootstrapResult> bootstrap_server(const std::string& config_path, std::string_view endpoint,
                                         std::string_view mantra, bool force,
                                         std::optional<uint16_t> public_port) {
  // Anything at the path, reached through links, blocks; a failed query
  // (nothing there, a dangling link, no permission) leaves the path free.
  // Taken like every other writer of server.toml, so a concurrent enrolment
  // cannot interleave with the replacement.
  auto lock = DirectoryLock::acquire(config_path);
  if (!lock) return std::unexpected(Error::wrap("Failed to lock the directory of " + config_path, lock.error()));
  struct stat st;
  if (!force && ::stat(config_path.c_str(), &st) == 0)
    return fail(config_path + " already exists. Use --force to overwrite.");
  // A journal left from an earlier server.toml goes on.
  auto found = read_file_text(config_path);
  // Without a text, nullopt is passed rather than an empty one: the journal state then has no hash
  // of server.toml, and edited_outside() is false.
  auto journal = open_journal(config_path, found ? std::optional<std::string_view>(found->view()) : std::nullopt);
  if (!journal) return std::unexpected(journal.error());
  // A device or FIFO in its place is refused before the long derivation.
  if (auto ok = check_replaceable(config_path, LinkPolicy::Follow); !ok) return std::unexpected(ok.error());

  auto parsed = parse_endpoint(endpoint);
  if (!parsed) return std::unexpected(parsed.error());
  if (auto ok = check_endpoint_host(parsed->host); !ok) return std::unexpected(ok.error());

  auto root = make_root_keys(mantra);
  if (!root) return std::unexpected(root.error());

  const SecretString text =
      render_server_toml(parsed->port, parsed->host, public_port, root->identity, root->legacy_key.span());
  // Rendering was the last use of both secrets; only the public key is needed from here on.
  root->legacy_key.wipe();
  root->identity.keys.secret_seed.wipe();
  JournalChange started = journal_change("bootstrap");
  started["root_identity"] = to_hex(root->identity.keys.public_key);
  started["public_addr"] = parsed->host;
  started["listen_port"] = parsed->port;
  // The key is recorded in both cases, as null when no public port was given.
  started["public_port"] = public_port ? nlohmann::ordered_json(*public_port) : nlohmann::ordered_json(nullptr);
  // The hash must be that of the exact text written below, because the next lock holder compares
  // it with server.toml to settle a killed run.
  auto lines = stage_journal(*journal, {std::move(started)}, sha256_hex(text.view()));
  if (!lines) return std::unexpected(lines.error());
  // The staged file's directory entry is flushed before the replacement; otherwise a crash could
  // leave the new server.toml without its journal lines.
  sync_directory(staged_directory(*journal));
  auto written = replace_file(config_path, text, ModePolicy::KeepExisting);
  if (!written) {
    // The change is abandoned, so its staged lines must go too.
    discard_journal(*journal);
    return std::unexpected(Error::wrap("Failed to write " + config_path, written.error()));
  }
  // The change stands from here on, so a journal failure does not fail the bootstrap.
  append_journal(*journal, *lines);

  return BootstrapResult{to_hex(root->identity.keys.public_key), std::string(endpoint)};
}

}  // namespace corvane
