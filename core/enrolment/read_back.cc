/*
 * Decides whether an edited configuration text may be handed on for writing. The text is parsed
 * afresh, optionally put through the loader's check, and compared value by value with the document
 * the writer expected; only then is it returned. The comparison leaves out positions and the raw
 * text, because an edit may shift everything below it.
 */
#include "core/enrolment/read_back.h"

#include <fmt/format.h>

#include <utility>

#include "core/server_config/loader.h"

namespace corvane {

namespace {

// A missing expiry becomes nullopt, so two entries without one are equal while an expiry that was
// dropped or added is a difference.
bool same_metadata(const PeerMetadata& a, const PeerMetadata& b) {
  auto written = [](const PeerMetadata& m) { return m.expires ? std::optional(m.expires->text) : std::nullopt; };
  return written(a) == written(b) && a.note == b.note && a.problem.has_value() == b.problem.has_value() &&
         a.expiry_problem.has_value() == b.expiry_problem.has_value();
}

}  // namespace

// The form is compared too: an entry that turned from a table of its own into another form differs
// even if its values are the same.
bool same_values(const PeerRecord& a, const PeerRecord& b) {
  return a.form == b.form && same_field(a.peer_id, b.peer_id) && same_field(a.public_key, b.public_key) &&
         same_field(a.ip_address, b.ip_address) && same_field(a.allowed_routes, b.allowed_routes) &&
         same_field(a.enabled, b.enabled) && same_metadata(a.metadata, b.metadata);
}

bool same_values(const ServerDocument& a, const ServerDocument& b) {
  if (a.server_section != b.server_section || !same_field(a.identity_key, b.identity_key) ||
      !same_field(a.public_addr, b.public_addr) || !same_field(a.listen_port, b.listen_port) ||
      !same_field(a.public_port, b.public_port) || !same_field(a.server_ip, b.server_ip))
    return false;
  const KdfSection &x = a.kdf, &y = b.kdf;
  if (x.section != y.section || !same_field(x.version, y.version) || !same_field(x.algorithm, y.algorithm) ||
      !same_field(x.m_cost, y.m_cost) || !same_field(x.t_cost, y.t_cost) || !same_field(x.p_cost, y.p_cost) ||
      !same_field(x.salt_hex, y.salt_hex))
    return false;
  // The sizes are checked before the loop indexes both lists. peers_found is compared as well, so
  // a writer that removes the last entry must also set it in its expected document.
  if (a.peers_found != b.peers_found || a.peers.size() != b.peers.size()) return false;
  // Entries are compared by position, so the same entries in another order do not pass.
  for (size_t i = 0; i < a.peers.size(); ++i)
    if (!same_values(a.peers[i], b.peers[i])) return false;
  return true;
}

Result<SecretString> read_back(const std::string& config_path, std::optional<SecretString> edited,
                               const ServerDocument& expected, MustLoad must_load) {
  const std::string failed = fmt::format("Editing {} failed; nothing was written", config_path);
  if (!edited) return fail(failed);
  // The parser gets a copy, because the original must survive to be returned at the end.
  auto after = parse_server_document(SecretString(edited->view()));
  if (!after) return std::unexpected(Error::wrap(failed, after.error()));
  // The load check comes before the comparison, so a text that fails both reports the loader's
  // reason rather than the bare message.
  if (must_load == MustLoad::Yes)
    if (auto loads = check_server_document(*after); !loads) return std::unexpected(Error::wrap(failed, loads.error()));
  if (!same_values(expected, *after)) return fail(failed);
  return std::move(*edited);
}

}  // namespace corvane
