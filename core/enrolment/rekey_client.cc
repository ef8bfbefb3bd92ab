/*
 * Gives a peer a new key pair by preparing both halves before anything is committed. The entry and
 * the client file name are settled first, then the key pair is made, then the configuration text
 * is edited and read back. Only when all of that has succeeded are the client file, the journal
 * record and the new text given to one ConfigChange and committed. The lock taken at the start
 * covers the whole sequence.
 */
#include "core/enrolment/rekey_client.h"

#include <fmt/format.h>

#include "core/common/escape.h"
#include "core/enrolment/client_config.h"
#include "core/enrolment/client_file.h"
#include "core/enrolment/found_client_file.h"
#include "core/enrolment/export_payload.h"
#include "core/enrolment/peer_metadata_edit.h"
#include "core/enrolment/peer_selection.h"
#include "core/enrolment/read_back.h"
#include "core/enrolment/config_change.h"
#include "core/enrolment/text_splice.h"
#include "core/enrolment/new_client.h"
#include "core/identity/hex.h"
#include "core/identity/key_pair.h"
#include "core/server_config/loader.h"
#include "core/server_config/toml_text.h"

namespace corvane {

// Touches no file, so the edit can be tested on text alone. `index` must be in range and the entry
// must have a string peer_id, which the refusal messages dereference.
Result<SecretString> rekey_peer_text(const std::string& config_path, const ServerDocument& doc, size_t index,
                                     std::string_view public_key) {
  const std::string_view text = doc.text.view();
  const PeerRecord& entry = doc.peers[index];
  auto refuse = [&](std::string_view why) {
    return fail(fmt::format("Cannot rekey peer '{}' in {}: {}; edit the file by hand",
                            escaped(*entry.peer_id.get(), EscapeStyle::Display), config_path, why));
  };
  if (entry.public_key.found != Found::Present) return refuse("it has no public_key string");
  // A value can be present without a known position; replacing it needs the byte range.
  if (!entry.public_key.span) return refuse("its public_key value cannot be located");
  // The value keeps its own quotes, whichever kind they are.
  const std::optional<TextSpan> at = string_contents(text, *entry.public_key.span);
  if (!at) return refuse("its public_key value cannot be located");
  // The edited text must load and differ in that one key only before it may
  // be written.
  ServerDocument expected = doc;
  // Only the value changes in the expected copy: the check above ensures the field is already
  // Present, as it will be after the edit.
  expected.peers[index].public_key.value = std::string(public_key);
  // The splice covers just the contents of the quotes, so spacing, quotes and a trailing comment
  // on the line stay.
  return read_back(config_path, apply_splices(text, {{*at, SecretString(public_key)}}), expected, MustLoad::Yes);
}

Result<EnrolmentResult> rekey_client(const std::string& config_path, const std::string& peer_id,
                                     const std::optional<std::string>& ip) {
  // Held from the read of server.toml to the last rename.
  auto locked = lock_and_load(config_path);
  if (!locked) return std::unexpected(locked.error());
  // Points into `locked`, which holds both the lock and the loaded data and must live until the
  // function returns.
  ServerConfig* const config = &locked->config;

  // The selection may also produce a warning; it does not stop the rekey and is passed on in the
  // result.
  auto selected = select_entry(config->peers, peer_id, ip, config_path, MetadataRule::Revoke);
  if (!selected) return std::unexpected(selected.error());
  const size_t* const index = &selected->index;
  // The new key must go to a client file; an id that cannot name one has
  // none.
  auto client_name = client_file_name(peer_id);
  // Unlike a removal, a rekey cannot go on without a client file, since the new private key would
  // have nowhere to go.
  if (!client_name) return std::unexpected(client_name.error());
  const std::string client_path = *client_name;
  // Checked before the key pair is made, so a file belonging to another entry is not overwritten
  // with this peer's new configuration.
  if (auto owner = refuse_another_entrys_file(client_path, config->peers, config->peers[*index]); !owner)
    return std::unexpected(owner.error());

  auto client = make_new_client(*config, peer_id);
  if (!client) return std::unexpected(client.error());
  // Takes `doc`, the parsed text with its positions, while the selection used `config`; the index
  // found in one is used in the other, so both must list the entries in the same order.
  auto new_text = rekey_peer_text(config_path, locked->doc, *index, client->public_key);
  if (!new_text) return std::unexpected(new_text.error());

  ConfigChange change(config_path, locked->journal);
  // Moves only the client text out of `client`; its public key and payload are still needed below.
  change.write_client_file(client_path, std::move(client->client_text));
  JournalChange rekeyed = entry_change("rekey", config->peers[*index]);
  rekeyed["public_key"] = client->public_key;
  // `config` still holds the entry as loaded, so this is the key being replaced even though the
  // new text is ready.
  rekeyed["old_public_key"] = field_value(config->peers[*index].public_key);
  change.record(std::move(rekeyed));
  if (auto committed = change.commit(*new_text); !committed) return std::unexpected(committed.error());

  // The address can come from the loaded entry because a rekey changes nothing but the key.
  return EnrolmentResult{shown_address(config->peers[*index]), client_path, std::move(client->payload),
                         std::move(selected->warning)};
}

}  // namespace corvane
