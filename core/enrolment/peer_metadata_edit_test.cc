/*
 * Checks edits of the expiry and note lines byte for byte, and the refusals that metadata causes.
 * A small helper parses each text, looks up the entry by ID and hands both to the editor, so the
 * document and the text agree. The refusal tests also go through set_peer_enabled_text, to show
 * that toggling an entry follows the same metadata rules.
 */
#include "core/enrolment/peer_metadata_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "core/enrolment/peer_enabled.h"

namespace corvane {
namespace {

const std::string kHead =
    "[server]\nlisten_port = 8443\npublic_addr = \"gw\"\n"
    "identity_key = \"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60\"\n";

// The header is left to the caller, so that metadata lines can be put between it and the keys.
// Without the final line feed the text ends in the middle of a line.
std::string keys(const std::string& id, bool final_line_feed = true) {
  return "peer_id = \"" + id + "\"\npublic_key = \"" + std::string(64, 'c') +
         "\"\nip_address = \"10.10.0.10\"\nallowed_routes = [\"0.0.0.0/0\"]\nenabled = true" +
         (final_line_feed ? "\n" : "");
}

// Expects text with bare line feeds; an existing "\r\n" would become "\r\r\n".
std::string crlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

Result<SecretString> edited(const std::string& text, const std::string& id, const MetadataEdit& edit) {
  auto doc = parse_server_document(text);
  EXPECT_TRUE(doc);
  // The ID must occur in the text, and the entries before it need a peer_id too, since the search
  // dereferences each one.
  size_t index = 0;
  while (index < doc->peers.size() && *doc->peers[index].peer_id.get() != id) ++index;
  return edit_peer_metadata_text("server.toml", text, *doc, index, edit);
}

TEST(EditPeerMetadataText, AddsReplacesAndDeletesOnlyThoseLines) {
  const std::string exp = "# expires = 2030-01-01\n";
  const std::string note = "# note = \"Bob's \\\"phone\\\"\"\n";
  // The trailing spaces are deliberate: they would be lost if an edit tidied neighbouring lines.
  const std::string other = "# kept as it is  \n";
  // In the edits, std::nullopt leaves a line alone, while an empty std::optional<std::string>
  // deletes it. The note is given unescaped and must come out with its inner quotes escaped.
  const struct {
    const char* label;
    std::string before;
    MetadataEdit edit;
    std::string after;
  } cases[] = {
      {"both added in order", "[[peers]]\n" + keys("b"), {std::optional<std::string>("2030-01-01"),
                                                          std::optional<std::string>("Bob's \"phone\"")},
       "[[peers]]\n" + exp + note + keys("b")},
      {"note after an existing expiry and other comments",
       "[[peers]] # head\n" + other + exp + other + keys("b"), {std::nullopt, std::optional<std::string>("Bob's \"phone\"")},
       "[[peers]] # head\n" + other + exp + note + other + keys("b")},
      {"expiry replaced, note deleted", "[[peers]]\n" + other + exp + note + keys("b"),
       {std::optional<std::string>("2031-02-03T04:05:06Z"), std::optional<std::string>()},
       "[[peers]]\n" + other + "# expires = 2031-02-03T04:05:06Z\n" + keys("b")},
      {"both deleted", "[[peers]]\n" + exp + note + keys("b"),
       {std::optional<std::string>(), std::optional<std::string>()}, "[[peers]]\n" + keys("b")},
      {"nothing to delete", "[[peers]]\n" + keys("b"), {std::optional<std::string>(), std::nullopt},
       "[[peers]]\n" + keys("b")},
      {"CRLF file", crlf("[[peers]]\n" + note + keys("b")), {std::optional<std::string>("2030-01-01"), std::nullopt},
       crlf("[[peers]]\n" + exp + note + keys("b"))},
      {"last entry without a final line feed", "[[peers]]\n" + keys("a") + "\n[[peers]]\n" + keys("b", false),
       {std::optional<std::string>("2030-01-01"), std::nullopt},
       "[[peers]]\n" + keys("a") + "\n[[peers]]\n" + exp + keys("b", false)},
  };
  for (const auto& c : cases) {
    auto result = edited(kHead + c.before, "b", c.edit);
    ASSERT_TRUE(result) << c.label << ": " << result.error().message;
    EXPECT_EQ(std::string_view(*result), kHead + c.after) << c.label;
  }
}

TEST(EditPeerMetadataText, RefusesInvalidMetadataNamingTheLine) {
  const std::string text = kHead + "[[peers]]\n# expires = 2030-02-30\n" + keys("b");
  // Only the note is to change, yet the unreadable expiry blocks the edit.
  auto result = edited(text, "b", {std::nullopt, std::optional<std::string>("x")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Peer 'b' in server.toml has invalid metadata: line 6 (# expires = 2030-02-30): no such date; fix or "
            "delete that line by hand");
  // Every writer refuses the same way.
  auto toggled = set_peer_enabled_text("server.toml", text, "b", false);
  ASSERT_FALSE(toggled);
  EXPECT_EQ(toggled.error().message, result.error().message);
}

TEST(SetPeerEnabledText, RefusesToEnableAnExpiredEntry) {
  const std::string text = kHead + "[[peers]]\n# expires = 2001-01-01\n" + keys("b");
  auto refused = set_peer_enabled_text("server.toml", text, "b", true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("expired 2001-01-01"), std::string::npos) << refused.error().message;
  EXPECT_NE(refused.error().message.find("--expires"), std::string::npos);
  // Expiry bars enabling only; access can still be taken away from an expired entry.
  EXPECT_TRUE(set_peer_enabled_text("server.toml", text, "b", false));
}

}  // namespace
}  // namespace corvane
