/*
 * Puts a new root identity into the server text by gathering splices, while a copy of the parsed
 * document is changed in step to say what the result must read as. rotate_root_text collects the
 * edits for the seed, the legacy key and the comment lines, and add_kdf_edits those for the [kdf]
 * values. Splice positions refer to the text as read, so they are applied together at the end, and
 * the result is read back against the copy. rotate_root runs this through edit_and_refresh, which
 * commits it with the client files.
 */
#include "core/enrolment/rotate_root.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "core/enrolment/client_review.h"
#include "core/enrolment/read_back.h"
#include "core/enrolment/server_edit.h"
#include "core/enrolment/text_splice.h"
#include "core/identity/hex.h"
#include "core/server_config/kdf_section.h"
#include "core/server_config/templates.h"
#include "core/server_config/toml_text.h"

namespace corvane {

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
    // Leaves one empty line before the new section: a text ending in a line feed gets one more,
    // one without gets two, and an empty text none.
    const std::string_view separator = text.empty() ? "" : text.ends_with('\n') ? "\n" : "\n\n";
    edits.push_back({TextSpan{text.size(), text.size()}, std::string(separator) + render_kdf_section(kdf)});
  } else {
    // The spans and `found` are matched to kdf_values by position, so the three lists must keep
    // the same order of keys; otherwise a value would land on another key.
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
      // The comparison is of written bytes: version = 2 stays untouched when 2 is wanted, while
      // the string "1" for m_cost gives way to a number.
      if ((*spans[i])->in(text) != value) edits.push_back({**spans[i], value});
    }
  }
  // `section` refers to this same object, so the change waits until the old spans and states have
  // been used.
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

Result<SecretString> rotate_root_text(const std::string& config_path, const ServerDocument& doc,
                                      const RootKeys& root) {
  const std::string_view text = doc.text.view();
  auto refuse = [&](std::string_view why) {
    return fail(fmt::format("Cannot replace the root identity in {}: {}; edit the file by hand", config_path, why));
  };
  const SecretString seed_hex = to_hex(root.identity.keys.secret_seed.span());
  const std::string public_hex = to_hex(root.identity.keys.public_key);
  const KdfParams& kdf = root.identity.kdf;
  ServerDocument expected = doc;
  std::vector<Splice> edits;

  const Field<SecretString>& identity_key = doc.identity_key;
  // Only the inside of the string is replaced, so the file's own quotes stay, single or double;
  // hex digits need no escaping in either.
  const std::optional<TextSpan> seed_at =
      identity_key.present() && identity_key.span ? string_contents(text, *identity_key.span) : std::nullopt;
  if (!seed_at) return refuse("it has no identity_key string that can be located");
  edits.push_back({*seed_at, seed_hex});
  expected.identity_key = with_value(identity_key, seed_hex);

  // The legacy key is replaced where there is one.
  static constexpr std::array<TomlKey, 1> kPrivateKey{TomlKey{"private_key", TomlType::String}};
  // Read from the text itself: `expected` is given no new value for this key, hence the second
  // check at the end.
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
      // The line ending is left out of the span, the line feed first and then a carriage return,
      // so a CRLF file keeps its endings.
      size_t end = line.end;
      if (end > line.begin && text[end - 1] == '\n') --end;
      if (end > line.begin && text[end - 1] == '\r') --end;
      edits.push_back({TextSpan{line.begin + kPublicIdentityComment.size(), end}, public_hex});
    }
    at = line.end;
  }

  if (auto ok = add_kdf_edits(config_path, text, kdf, edits, expected); !ok) return std::unexpected(ok.error());

  auto result = read_back(config_path, apply_splices(text, std::move(edits)), expected, MustLoad::Yes);
  if (!result) return result;
  // The legacy key must read back as the new one too.
  if (private_key.found != Found::Absent) {
    auto after = read_toml_table(*result, "server", kPrivateKey, "Failed to parse config");
    if (!after || !after->keys.front().present() || after->keys.front().value.text != legacy_hex)
      return fail(fmt::format("Editing {} failed; nothing was written", config_path));
  }
  return result;
}

Result<RotateResult> rotate_root(const std::string& config_path, const RootKeys& root) {
  auto changed = edit_and_refresh(
      config_path, [&](const ServerDocument& doc) { return rotate_root_text(config_path, doc, root); },
      [](const ServerConfig& before, const ServerConfig& after) {
        // The lambda captures nothing, since DescribeServerChange is a plain function pointer.
        // What it records is the public key before and after, not the seed.
        JournalChange rotated = journal_change("rotate-root");
        rotated["root_identity"] = server_values(after).public_key;
        rotated["old_root_identity"] = server_values(before).public_key;
        return rotated;
      });
  if (!changed) return std::unexpected(changed.error());
  return RotateResult{std::move(changed->refresh), std::move(changed->unfinished)};
}

}  // namespace corvane
