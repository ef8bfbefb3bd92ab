/*
 * Turns an endpoint change into byte edits of the parsed text and, beside them, the document those
 * edits should produce. set_endpoint_text collects the splices against the original offsets,
 * applies them together and hands the new text to read_back with that expected document.
 * set_endpoint gives this to edit_and_refresh as a callback, with a second one that builds the
 * journal entry from the config before and after.
 */
#include "core/enrolment/set_endpoint.h"

#include <fmt/format.h>

#include <vector>

#include "core/enrolment/client_config.h"
#include "core/enrolment/read_back.h"
#include "core/enrolment/server_edit.h"
#include "core/enrolment/text_splice.h"
#include "core/server_config/templates.h"
#include "core/server_config/toml_text.h"

namespace corvane {

Result<SecretString> set_endpoint_text(const std::string& config_path, const ServerDocument& doc,
                                       const EndpointChange& change) {
  const std::string_view text = doc.text.view();
  auto refuse = [&](std::string_view why) {
    return fail(fmt::format("Cannot set the endpoint in {}: {}; edit the file by hand", config_path, why));
  };
  // Starts as a copy and follows each edit below, so read_back can tell a wanted difference from
  // an accidental one.
  ServerDocument expected = doc;
  std::vector<Splice> edits;

  const Field<std::string>& addr = doc.public_addr;
  if (!addr.present() || !addr.span) return refuse("it has no public_addr string that can be located");
  if (addr.value != change.host)
    edits.push_back({*addr.span, "\"" + escape_toml_string(change.host) + "\""});
  expected.public_addr = with_value(addr, change.host);

  if (change.listen_port) {
    const Field<int64_t>& listen = doc.listen_port;
    if (!listen.present() || !listen.span) return refuse("it has no listen_port integer that can be located");
    if (listen.value != *change.listen_port) edits.push_back({*listen.span, std::to_string(*change.listen_port)});
    expected.listen_port = with_value<int64_t>(listen, *change.listen_port);
  }

  const Field<int64_t>& public_port = doc.public_port;
  // An absent key is fine, since Set adds a line and Remove has nothing to do. A key that is found
  // but has no span must stop here, as the branches below dereference the span.
  if (change.public_port != EndpointChange::PublicPort::Keep && public_port.found != Found::Absent &&
      !public_port.span)
    return refuse("its public_port value cannot be located");
  if (change.public_port == EndpointChange::PublicPort::Set) {
    const int64_t wanted = change.public_port_value;
    if (public_port.found == Found::Absent) {
      // Right after public_addr's line, with its line ending: only certain
      // when that line holds public_addr alone.
      if (!own_line(text, *addr.span))
        return refuse("public_port cannot be added, as public_addr does not stand on a line of its own (an inline "
                      "table?)");
      const TextSpan line = line_around(text, addr.span->end);
      std::string added = render_public_port_line(change.public_port_value);
      // The carriage return goes just before the final newline, so a line ending in "443\n"
      // becomes one ending in "443\r\n".
      if (uses_crlf(text, line)) added.insert(added.size() - 1, "\r");
      // When public_addr is on the last line and no newline follows it, the added line would run
      // on from it without one in front.
      if (line.end == text.size() && !text.ends_with('\n')) added.insert(0, "\n");
      edits.push_back({TextSpan{line.end, line.end}, added});
    } else if (!public_port.present() || public_port.value != wanted) {
      // Also reached when the key is found but not present(); whatever stands in its span is then
      // overwritten.
      edits.push_back({*public_port.span, std::to_string(wanted)});
    }
    expected.public_port = with_value(public_port, wanted);
  } else if (change.public_port == EndpointChange::PublicPort::Remove && public_port.found != Found::Absent) {
    const std::optional<TextSpan> line = own_line(text, *public_port.span);
    if (!line) return refuse("its public_port shares a line with something else");
    edits.push_back({*line, ""});
    expected.public_port = Field<int64_t>{};
  }

  // With nothing to change the same bytes come back, without a pass through apply_splices and
  // read_back.
  if (edits.empty()) return SecretString(text);
  return read_back(config_path, apply_splices(text, std::move(edits)), expected, MustLoad::Yes);
}

Result<EndpointResult> set_endpoint(const std::string& config_path, const EndpointChange& change) {
  auto changed = edit_and_refresh(
      config_path, [&](const ServerDocument& doc) { return set_endpoint_text(config_path, doc, change); },
      [](const ServerConfig& before, const ServerConfig& after) {
        // An unset public_port is journaled as null, so the entry has the same keys either way.
        auto port = [](const std::optional<int64_t>& p) {
          return p ? nlohmann::ordered_json(*p) : nlohmann::ordered_json(nullptr);
        };
        JournalChange moved = journal_change("set-endpoint");
        moved["public_addr"] = after.public_addr;
        moved["old_public_addr"] = before.public_addr;
        moved["listen_port"] = after.listen_port;
        moved["old_listen_port"] = before.listen_port;
        moved["public_port"] = port(after.public_port);
        moved["old_public_port"] = port(before.public_port);
        return moved;
      });
  if (!changed) return std::unexpected(changed.error());
  const ServerConfig& config = changed->config;
  // config refers into changed and stays valid here, as only refresh and unfinished are moved out.
  return EndpointResult{format_server_endpoint(config.public_addr, config.listen_port, config.public_port),
                        std::move(changed->refresh), std::move(changed->unfinished)};
}

}  // namespace corvane
