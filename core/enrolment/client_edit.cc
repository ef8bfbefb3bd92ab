/*
 * Rewrites the peer id, server key and endpoint inside a client file's text without rendering the
 * file anew. The three values are located by their spans, those that differ are queued as splices,
 * and the splices are applied in one go. Both the old and the new text are then parsed and
 * compared before the result is returned; writing it to disk is left to the caller.
 */
#include "core/enrolment/client_edit.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "core/common/escape.h"
#include "core/common/text.h"
#include "core/enrolment/client_file.h"
#include "core/enrolment/text_splice.h"
#include "core/server_config/toml_text.h"

namespace corvane {

namespace {

constexpr std::string_view kHeader = "# Client Configuration for ";

}  // namespace

Result<SecretString> edit_client_text(const std::string& path, std::string_view text, const ServerValues& server,
                                      const std::string& peer_id) {
  const std::string shown = escaped(path, EscapeStyle::Display);
  static constexpr std::array<TomlKey, 3> kKeys{TomlKey{"peer_id", TomlType::String},
                                                TomlKey{"server_public_key", TomlType::String},
                                                TomlKey{"server_endpoint", TomlType::String}};
  auto table = read_toml_table(text, "client", kKeys, "Failed to parse " + shown);
  if (!table) return std::unexpected(table.error());
  auto refuse = [&](std::string_view key) {
    return fail(fmt::format("Cannot edit {}: its {} value cannot be located; edit the file by hand", shown, key));
  };
  // Runs parallel to kKeys, index by index; the test for i == 1 below also depends on
  // server_public_key being second.
  const std::array<std::string_view, 3> wanted = {peer_id, server.public_key, server.endpoint};
  std::vector<Splice> splices;
  for (size_t i = 0; i < kKeys.size(); ++i) {
    const Field<TomlScalar>& field = table->keys[i];
    if (!field.present() || !field.span) return refuse(kKeys[i].name);
    const std::string_view now = field.value.text.view();
    if (i == 1 ? equal_ignoring_ascii_case(now, wanted[i]) : now == wanted[i]) continue;
    // The new value brings its own quotes, so the span has to cover the old ones as well.
    splices.push_back({*field.span, SecretString("\"" + escape_toml_string(wanted[i]) + "\"")});
  }
  // The id in the header comment follows the id.
  const std::string old_id(table->keys[0].value.text.view());
  const std::string old_header = std::string(kHeader) + old_id;
  const size_t first_line_end = text.find_first_of("\r\n");
  // Offsets for the old id "lab": the header text is 27 bytes, so 27 to 30 is replaced. This
  // splice is queued last though it lies first in the text, so apply_splices does not get them in
  // text order.
  if (old_id != peer_id && text.substr(0, first_line_end) == old_header)
    splices.push_back({TextSpan{kHeader.size(), old_header.size()}, SecretString(peer_id)});
  auto spliced = apply_splices(text, std::move(splices));
  if (!spliced) return fail(fmt::format("Editing {} failed; nothing was written", shown));
  SecretString edited = std::move(*spliced);

  // Read back: the same key, the values as they should be.
  auto before = parse_client_file(path, SecretString(text));
  // Parses a copy, because parse_client_file consumes its text and edited is still to be returned.
  auto after = parse_client_file(path, SecretString(edited.view()));
  if (!before) return std::unexpected(before.error());
  const bool as_meant = after && after->peer_id == peer_id && equal_ignoring_ascii_case(after->server_public_key, server.public_key) &&
                        after->server_endpoint == server.endpoint &&
                        after->identity_key.view() == before->identity_key.view() && after->tls == before->tls;
  if (!as_meant) return fail(fmt::format("Editing {} failed; nothing was written", shown));
  return edited;
}

}  // namespace corvane
