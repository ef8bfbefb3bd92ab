#include "core/enrolment/server_edit.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/enrolment/client_config.h"
#include "core/enrolment/config_change.h"
#include "core/enrolment/text_splice.h"
#include "core/enrolment/peer_selection.h"
#include "core/identity/hex.h"
#include "core/server_config/kdf_section.h"
#include "core/server_config/loader.h"
#include "core/server_config/templates.h"
#include "core/server_config/toml_text.h"

namespace corvane {

namespace {

// Where the line holding `at` begins, and where it ends, its line ending
// included (the end of the text when it has none).
TextSpan line_around(std::string_view text, size_t at) {
  const size_t previous = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  const size_t line_feed = text.find('\n', at);
  return {previous == std::string_view::npos ? 0 : previous + 1,
          line_feed == std::string_view::npos ? text.size() : line_feed + 1};
}

bool uses_crlf(std::string_view text, const TextSpan& line) {
  return line.end >= 2 && text[line.end - 1] == '\n' && text[line.end - 2] == '\r';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The line holding only the key-value pair whose value is at `value` (and a
// comment after it): "KEY = VALUE # ...". None when anything else shares it.
std::optional<TextSpan> own_line(std::string_view text, const TextSpan& value) {
  const TextSpan line = line_around(text, value.begin);
  const std::string_view before = text.substr(line.begin, value.begin - line.begin);
  // One key and one equals sign: an inline table would hold more.
  if (std::count(before.begin(), before.end(), '=') != 1 || before.find_first_of("{[,") != std::string_view::npos)
    return std::nullopt;
  size_t i = value.end;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i < text.size() && text[i] != '#' && text[i] != '\n' && text.substr(i, 2) != "\r\n") return std::nullopt;
  if (line_around(text, value.end).begin != line.begin) return std::nullopt;  // a value over several lines
  return line;
}

// The edited text must load and read `expected` before it may be written.
Result<SecretString> checked(const std::string& config_path, std::optional<SecretString> edited,
                             const ServerDocument& expected) {
  const std::string failed = fmt::format("Editing {} failed; nothing was written", config_path);
  if (!edited) return fail(failed);
  if (auto loads = parse_server_config(*edited); !loads) return std::unexpected(Error::wrap(failed, loads.error()));
  auto after = parse_server_document(*edited);
  if (!after) return std::unexpected(Error::wrap(failed, after.error()));
  if (!same_values(expected, *after)) return fail(failed);
  return std::move(*edited);
}

template <class T>
Field<T> with_value(Field<T> field, T value) {
  field.found = Found::Present;
  field.value = std::move(value);
  field.shown.clear();
  return field;
}

// The edit and the client files it makes stale are one change: the files
// are staged for server.toml as edited, before it is committed, so a
// failure before the commit changes nothing and a kill after it leaves what
// the next writer completes. A failure once server.toml is replaced is no
// failure of the edit: it is reported in `unfinished`.
template <class Edit>
Result<ServerConfig> edit_and_refresh(const std::string& config_path, Edit edit, RefreshReport& report,
                                      std::optional<std::string>& unfinished) {
  auto locked = lock_and_load(config_path);
  if (!locked) return std::unexpected(locked.error());
  auto edited = edit(locked->config.raw_text.view());
  if (!edited) return std::unexpected(edited.error());
  auto config = parse_server_config(*edited);
  if (!config) return std::unexpected(config.error());
  ConfigChange change(config_path);
  auto planned = plan_client_refresh(*config, {}, change);
  if (!planned) return std::unexpected(planned.error());
  report = std::move(*planned);
  if (*edited == locked->config.raw_text) {
    if (auto written = change.commit_client_files(); !written) return std::unexpected(written.error());
  } else if (auto committed = change.commit(*edited); !committed) {
    if (!change.committed()) return std::unexpected(committed.error());
    unfinished = one_line(committed.error());
  }
  return std::move(*config);
}

}  // namespace

Result<EndpointResult> set_endpoint(const std::string& config_path, const EndpointChange& change) {
  EndpointResult result;
  auto config = edit_and_refresh(
      config_path, [&](std::string_view text) { return set_endpoint_text(config_path, text, change); },
      result.refresh, result.unfinished);
  if (!config) return std::unexpected(config.error());
  result.endpoint = format_server_endpoint(config->public_addr, config->listen_port, config->public_port);
  return result;
}

Result<RotateResult> rotate_root(const std::string& config_path, const RootKeys& root) {
  RotateResult result;
  auto config = edit_and_refresh(
      config_path, [&](std::string_view text) { return rotate_root_text(config_path, text, root); },
      result.refresh, result.unfinished);
  if (!config) return std::unexpected(config.error());
  return result;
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
  if (a.peers_found != b.peers_found || a.peers.size() != b.peers.size()) return false;
  for (size_t i = 0; i < a.peers.size(); ++i)
    if (!same_values(a.peers[i], b.peers[i])) return false;
  return true;
}

Result<SecretString> set_endpoint_text(const std::string& config_path, std::string_view text,
                                       const EndpointChange& change) {
  auto doc = parse_server_document(text);
  if (!doc) return std::unexpected(doc.error());
  auto refuse = [&](std::string_view why) {
    return fail(fmt::format("Cannot set the endpoint in {}: {}; edit the file by hand", config_path, why));
  };
  ServerDocument expected = *doc;
  std::vector<Splice> edits;

  const Field<std::string>& addr = doc->public_addr;
  if (!addr.present() || !addr.span) return refuse("it has no public_addr string that can be located");
  if (addr.value != change.host)
    edits.push_back({*addr.span, "\"" + escape_toml_string(change.host) + "\""});
  expected.public_addr = with_value(addr, change.host);

  if (change.listen_port) {
    const Field<int64_t>& listen = doc->listen_port;
    if (!listen.present() || !listen.span) return refuse("it has no listen_port integer that can be located");
    if (listen.value != *change.listen_port) edits.push_back({*listen.span, std::to_string(*change.listen_port)});
    expected.listen_port = with_value<int64_t>(listen, *change.listen_port);
  }

  const Field<int64_t>& public_port = doc->public_port;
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
      if (uses_crlf(text, line)) added.insert(added.size() - 1, "\r");
      if (line.end == text.size() && !text.ends_with('\n')) added.insert(0, "\n");
      edits.push_back({TextSpan{line.end, line.end}, added});
    } else if (!public_port.present() || public_port.value != wanted) {
      edits.push_back({*public_port.span, std::to_string(wanted)});
    }
    expected.public_port = with_value(public_port, wanted);
  } else if (change.public_port == EndpointChange::PublicPort::Remove && public_port.found != Found::Absent) {
    const std::optional<TextSpan> line = own_line(text, *public_port.span);
    if (!line) return refuse("its public_port shares a line with something else");
    edits.push_back({*line, ""});
    expected.public_port = Field<int64_t>{};
  }

  if (edits.empty()) return SecretString(text);
  return checked(config_path, apply_splices(text, std::move(edits)), expected);
}

namespace {

// The [kdf] values of `kdf` in place of those of `expected` (the document
// as read): each value's own bytes replaced, the section appended as
// bootstrap writes it when there is none.
Result<void> add_kdf_edits(const std::string& config_path, std::string_view text, const KdfParams& kdf,
                           std::vector<Splice>& edits, ServerDocument& expected) {
  auto refuse = [&](std::string_view why) {
    return fail(fmt::format("Cannot replace the root identity in {}: {}; edit the file by hand", config_path, why));
  };
  const KdfSection& section = expected.kdf;
  if (section.section == Found::Mistyped) return refuse("its kdf is not a table");
  if (section.section == Found::Absent) {
    const std::string_view separator = text.empty() ? "" : text.ends_with('\n') ? "\n" : "\n\n";
    edits.push_back({TextSpan{text.size(), text.size()}, std::string(separator) + render_kdf_section(kdf)});
  } else {
    const std::array<const std::optional<TextSpan>*, 6> spans = {
        &section.version.span, &section.algorithm.span, &section.m_cost.span,
        &section.t_cost.span,  &section.p_cost.span,    &section.salt_hex.span};
    const std::array<Found, 6> found = {section.version.found, section.algorithm.found, section.m_cost.found,
                                        section.t_cost.found,  section.p_cost.found,    section.salt_hex.found};
    const auto values = kdf_values(kdf);
    for (size_t i = 0; i < values.size(); ++i) {
      const auto& [key, value] = values[i];
      if (found[i] == Found::Absent) return refuse(fmt::format("its [kdf] section has no {}", key));
      if (!*spans[i]) return refuse(fmt::format("its [kdf] {} value cannot be located", key));
      if ((*spans[i])->in(text) != value) edits.push_back({**spans[i], value});
    }
  }
  KdfSection& wanted = expected.kdf;
  wanted.section = Found::Present;
  wanted.version = with_value<int64_t>(wanted.version, kdf.version);
  wanted.algorithm = with_value(wanted.algorithm, kdf.algorithm);
  wanted.m_cost = with_value<int64_t>(wanted.m_cost, kdf.m_cost);
  wanted.t_cost = with_value<int64_t>(wanted.t_cost, kdf.t_cost);
  wanted.p_cost = with_value<int64_t>(wanted.p_cost, kdf.p_cost);
  wanted.salt_hex = with_value(wanted.salt_hex, kdf.salt_hex);
  return {};
}

}  // namespace

Result<SecretString> rotate_root_text(const std::string& config_path, std::string_view text, const RootKeys& root) {
  auto doc = parse_server_document(text);
  if (!doc) return std::unexpected(doc.error());
  auto refuse = [&](std::string_view why) {
    return fail(fmt::format("Cannot replace the root identity in {}: {}; edit the file by hand", config_path, why));
  };
  const SecretString seed_hex = to_hex(root.identity.keys.secret_seed.span());
  const std::string public_hex = to_hex(root.identity.keys.public_key);
  const KdfParams& kdf = root.identity.kdf;
  ServerDocument expected = *doc;
  std::vector<Splice> edits;

  const Field<SecretString>& identity_key = doc->identity_key;
  const std::optional<TextSpan> seed_at =
      identity_key.present() && identity_key.span ? string_contents(text, *identity_key.span) : std::nullopt;
  if (!seed_at) return refuse("it has no identity_key string that can be located");
  edits.push_back({*seed_at, seed_hex});
  expected.identity_key = with_value(identity_key, seed_hex);

  // The legacy key is replaced where there is one.
  static constexpr std::array<TomlKey, 1> kPrivateKey{TomlKey{"private_key", TomlType::String}};
  auto server = read_toml_table(text, "server", kPrivateKey, "Failed to parse config");
  if (!server) return std::unexpected(server.error());
  const Field<TomlScalar>& private_key = server->keys.front();
  SecretString legacy_hex = to_hex(root.legacy_key.span());
  if (private_key.found != Found::Absent) {
    if (!private_key.span) return refuse("its private_key value cannot be located");
    if (auto inside = private_key.present() ? string_contents(text, *private_key.span) : std::nullopt)
      edits.push_back({*inside, legacy_hex});
    else
      edits.push_back({*private_key.span, secret_concat({"\"", legacy_hex, "\""})});
  }

  // Every line that is the comment repeating the public key.
  for (size_t at = 0; at < text.size();) {
    const TextSpan line = line_around(text, at);
    const std::string_view content = text.substr(line.begin, line.end - line.begin);
    if (content.starts_with(kPublicIdentityComment)) {
      size_t end = line.end;
      if (end > line.begin && text[end - 1] == '\n') --end;
      if (end > line.begin && text[end - 1] == '\r') --end;
      edits.push_back({TextSpan{line.begin + kPublicIdentityComment.size(), end}, public_hex});
    }
    at = line.end;
  }

  if (auto ok = add_kdf_edits(config_path, text, kdf, edits, expected); !ok) return std::unexpected(ok.error());

  auto result = checked(config_path, apply_splices(text, std::move(edits)), expected);
  if (!result) return result;
  // The legacy key must read back as the new one too.
  if (private_key.found != Found::Absent) {
    auto after = read_toml_table(*result, "server", kPrivateKey, "Failed to parse config");
    if (!after || !after->keys.front().present() || after->keys.front().value.text != legacy_hex)
      return fail(fmt::format("Editing {} failed; nothing was written", config_path));
  }
  return result;
}

}  // namespace corvane
