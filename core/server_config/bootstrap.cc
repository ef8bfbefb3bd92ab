#include "core/server_config/bootstrap.h"

#include <sys/stat.h>

#include "core/common/file_change.h"
#include "core/common/lock.h"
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
  if (digits.empty()) return fail("invalid digit found in string");
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return fail("number too large to fit in target type");
  }
  return static_cast<uint16_t>(value);
}

Result<Endpoint> parse_endpoint(std::string_view endpoint) {
  const size_t colon = endpoint.find(':');
  if (colon == std::string_view::npos) return fail("Invalid endpoint format. Expected HOST:PORT");
  auto port = parse_port(endpoint.substr(colon + 1));
  if (!port) return std::unexpected(Error::wrap("Invalid port number", port.error()));
  return Endpoint{std::string(endpoint.substr(0, colon)), *port};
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
  // A device or FIFO in its place is refused before the long derivation.
  if (auto ok = check_replaceable(config_path, LinkPolicy::Follow); !ok) return std::unexpected(ok.error());

  auto parsed = parse_endpoint(endpoint);
  if (!parsed) return std::unexpected(parsed.error());
  if (auto ok = refuse_control_characters("Endpoint host", parsed->host); !ok)
    return std::unexpected(ok.error());

  auto identity = derive_identity(mantra);
  if (!identity) return std::unexpected(identity.error());

  Seed legacy_key;
  fill_random(legacy_key.span());

  const SecretString text =
      render_server_toml(parsed->port, parsed->host, public_port, *identity, legacy_key.span());
  legacy_key.wipe();
  identity->keys.secret_seed.wipe();
  auto written = replace_file(config_path, text, ModePolicy::KeepExisting);
  if (!written) return std::unexpected(written.error());

  return BootstrapResult{to_hex(identity->keys.public_key), std::string(endpoint)};
}

}  // namespace corvane
