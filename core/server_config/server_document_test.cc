/*
 * Feeds literal TOML texts to parse_server_document and read_toml_table and compares what comes
 * back with what was written. Two things are pinned down: how a key is classified (present, absent
 * or of the wrong type, with a short rendering of a wrong value), and where entries and values lie
 * as byte spans. Wrong types are data in the result, not parse errors. text_at resolves a span
 * against the text of its own document, so the tests keep the document next to the records they
 * inspect.
 */
#include "core/server_config/server_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

// Hands back an empty document after a failed parse, so the calling test records the first cause
// and carries on instead of dereferencing an error.
ServerDocument parsed(const std::string& text) {
  auto document = parse_server_document(text);
  EXPECT_TRUE(document) << text << ": " << (document ? "" : document.error().causes.at(0));
  return document ? std::move(*document) : ServerDocument{};
}

// Copies the spanned bytes out, and passes a missing span on as nullopt. That lets one comparison
// check both that a span exists and what it covers.
std::optional<std::string> text_at(const std::optional<TextSpan>& span, const ServerDocument& doc) {
  if (!span) return std::nullopt;
  return std::string(span->in(doc.text));
}

TEST(ParseServerDocument, PeerFieldsAsFound) {
  const ServerDocument doc = parsed(
      "peers = [ { peer_id = \"x\", ip_address = 5, public_key = [1], enabled = \"yes\", "
      "allowed_routes = [\"a\", 1] }, 7, { peer_id = { a = 1 }, enabled = 1979-05-27, "
      "allowed_routes = [\"a\", \"b\"], public_key = \"k\", ip_address = 1.5 }, {} ]\n");
  ASSERT_EQ(doc.peers_found, Found::Present);
  ASSERT_EQ(doc.peers.size(), 4u);
  using Form = PeerRecord::Form;

  const PeerRecord& first = doc.peers[0];
  EXPECT_EQ(first.form, Form::InlineTable);
  EXPECT_TRUE(first.peer_id.present());
  EXPECT_EQ(first.peer_id.value, "x");
  // Each row pairs a mistyped field with the text kept in shown: scalars appear in full, strings
  // with their quotes, arrays as [...] and tables as {...}. The routes ["a", 1] are mistyped as a
  // whole because one element is not a string.
  const struct {
    const char* label;
    Found found;
    std::string shown;
    Found want_found;
    std::string want_shown;
  } mistyped[] = {
      {"integer address", first.ip_address.found, first.ip_address.shown, Found::Mistyped, "5"},
      {"array key", first.public_key.found, first.public_key.shown, Found::Mistyped, "[...]"},
      {"string flag", first.enabled.found, first.enabled.shown, Found::Mistyped, "\"yes\""},
      {"mixed routes", first.allowed_routes.found, first.allowed_routes.shown, Found::Mistyped, "[...]"},
      {"table id", doc.peers[2].peer_id.found, doc.peers[2].peer_id.shown, Found::Mistyped, "{...}"},
      {"date flag", doc.peers[2].enabled.found, doc.peers[2].enabled.shown, Found::Mistyped, "1979-05-27"},
      {"float address", doc.peers[2].ip_address.found, doc.peers[2].ip_address.shown, Found::Mistyped, "1.5"},
  };
  for (const auto& m : mistyped) {
    EXPECT_EQ(m.found, m.want_found) << m.label;
    EXPECT_EQ(m.shown, m.want_shown) << m.label;
  }
  EXPECT_EQ(doc.peers[2].public_key.value, "k");
  EXPECT_EQ(doc.peers[2].allowed_routes.value, (std::vector<std::string>{"a", "b"}));

  // An element that is no table, and an empty table: nothing known.
  for (size_t i : {1u, 3u}) {
    const PeerRecord& p = doc.peers[i];
    EXPECT_EQ(p.form, i == 1 ? Form::NotATable : Form::InlineTable) << i;
    for (Found f : {p.peer_id.found, p.public_key.found, p.ip_address.found, p.allowed_routes.found, p.enabled.found})
      EXPECT_EQ(f, Found::Absent) << i;
  }
  // Even an element that is no table gets a span, covering just its own value and not the commas
  // around it.
  EXPECT_EQ(text_at(doc.peers[1].span, doc), "7");
  EXPECT_EQ(text_at(doc.peers[3].span, doc), "{}");
  EXPECT_FALSE(doc.peers[3].header);
}

// Single brackets in [peers] define one table, not an array of tables, hence Mistyped, and its
// ip_address is not taken for a peer. An empty array is a proper array and counts as Present, so
// peers_found tells it apart from a text with no peers key.
TEST(ParseServerDocument, PeersValueOtherThanAnArrayListsNothing) {
  const struct {
    std::string text;
    Found want;
  } cases[] = {
      {"a = 1\n", Found::Absent},
      {"peers = 5\n", Found::Mistyped},
      {"[peers]\nip_address = \"10.10.0.9\"\n", Found::Mistyped},
      {"peers = []\n", Found::Present},
  };
  for (const auto& c : cases) {
    const ServerDocument doc = parsed(c.text);
    EXPECT_EQ(doc.peers_found, c.want) << c.text;
    EXPECT_TRUE(doc.peers.empty()) << c.text;
  }
}

// Where each part of an entry lies, for entries written in several ways.
TEST(ParseServerDocument, EntrySpansInTheText) {
  const std::string key(64, 'c');
  // One text, the entry to look at and the exact bytes expected for its spans. An unset public_key
  // or enabled means the entry has no such key.
  struct Case {
    std::string label;
    std::string text;
    size_t index;
    std::string span;     // the entry's lines
    // Cutting these bytes out takes the entry and its gap together: in "\n" + added + "\n" +
    // added, removing the second entry leaves "\n" + added.
    std::string removal;  // with the empty line before, when there is one
    std::optional<std::string> public_key;
    std::optional<std::string> enabled;
    // Set for a [peers.meta] header and equally for a dotted key such as meta.owner.
    bool sub_tables = false;
  };
  const std::string added = "[[peers]]\npeer_id = \"a\"\npublic_key = \"" + key +
                            "\"\nip_address = \"10.10.0.10\"\nallowed_routes = [\"0.0.0.0/0\"]\nenabled = true\n";
  // An entry ends with the line on which its last value ends, trailing comment included; empty
  // lines and comment lines after that stay outside. In the row "after a comment line" the removal
  // takes the empty line before the second header but leaves "# about b" in place. A CRLF empty
  // line counts as empty too, and both its bytes go.
  const Case cases[] = {
      {"as add-client writes it", "# Peers configuration\n\n" + added, 0, added, "\n" + added, "\"" + key + "\"",
       "true"},
      {"second of two", "\n" + added + "\n" + added, 1, added, "\n" + added, "\"" + key + "\"", "true"},
      {"CRLF", "a = 1\r\n\r\n[[peers]]\r\npeer_id = \"a\"\r\nenabled = false\r\n", 0,
       "[[peers]]\r\npeer_id = \"a\"\r\nenabled = false\r\n", "\r\n[[peers]]\r\npeer_id = \"a\"\r\nenabled = false\r\n",
       std::nullopt, "false"},
      {"last, without a final line feed", "x = 1\n\n[[peers]]\npeer_id = \"a\"\nenabled = true", 0,
       "[[peers]]\npeer_id = \"a\"\nenabled = true", "\n[[peers]]\npeer_id = \"a\"\nenabled = true", std::nullopt,
       "true"},
      {"at the start of the text", "[[peers]]\npeer_id = \"a\"\n", 0, "[[peers]]\npeer_id = \"a\"\n",
       "[[peers]]\npeer_id = \"a\"\n", std::nullopt, std::nullopt},
      {"comments inside, other key order, a comment after",
       "[[peers]]  # first\nenabled = true # on\npublic_key = 'k'\npeer_id = \"a\"\n# about b\n\n[[peers]]\n"
       "peer_id = \"b\"\n",
       0, "[[peers]]  # first\nenabled = true # on\npublic_key = 'k'\npeer_id = \"a\"\n",
       "[[peers]]  # first\nenabled = true # on\npublic_key = 'k'\npeer_id = \"a\"\n", "'k'", "true"},
      {"after a comment line", "[[peers]]\npeer_id = \"a\"\n# about b\n\n[[peers]]\npeer_id = \"b\"\n", 1,
       "[[peers]]\npeer_id = \"b\"\n", "\n[[peers]]\npeer_id = \"b\"\n", std::nullopt, std::nullopt},
      {"indented header, no empty line before", "x = 1\n  [[peers]]\npeer_id = \"a\"\n", 0,
       "  [[peers]]\npeer_id = \"a\"\n", "  [[peers]]\npeer_id = \"a\"\n", std::nullopt, std::nullopt},
      {"multi-line array last", "[[peers]]\npeer_id = \"a\"\nallowed_routes = [\n  \"0.0.0.0/0\",\n] # all\n\n[x]\n", 0,
       "[[peers]]\npeer_id = \"a\"\nallowed_routes = [\n  \"0.0.0.0/0\",\n] # all\n",
       "[[peers]]\npeer_id = \"a\"\nallowed_routes = [\n  \"0.0.0.0/0\",\n] # all\n", std::nullopt, std::nullopt},
      {"a sub-table's lines belong to it", "[[peers]]\npeer_id = \"a\"\n[peers.meta]\nowner = \"x\"\n\n[[peers]]\n", 0,
       "[[peers]]\npeer_id = \"a\"\n[peers.meta]\nowner = \"x\"\n",
       "[[peers]]\npeer_id = \"a\"\n[peers.meta]\nowner = \"x\"\n", std::nullopt, std::nullopt, true},
      {"dotted keys", "[[peers]]\nmeta.owner = \"x\"\npeer_id = \"a\"\n", 0,
       "[[peers]]\nmeta.owner = \"x\"\npeer_id = \"a\"\n", "[[peers]]\nmeta.owner = \"x\"\npeer_id = \"a\"\n",
       std::nullopt, std::nullopt, true},
      {"after a byte-order mark, wide characters before a value",
       "\xEF\xBB\xBF[[peers]]\n\"\xC3\xA9\" = \"\xE7\x95\x8C\"\npublic_key = \"k\"\n", 0,
       "[[peers]]\n\"\xC3\xA9\" = \"\xE7\x95\x8C\"\npublic_key = \"k\"\n",
       "[[peers]]\n\"\xC3\xA9\" = \"\xE7\x95\x8C\"\npublic_key = \"k\"\n", "\"k\"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto document = parse_server_document(c.text);
    ASSERT_TRUE(document) << document.error().causes.at(0);
    ASSERT_GT(document->peers.size(), c.index);
    const PeerRecord& p = document->peers[c.index];
    EXPECT_EQ(p.form, PeerRecord::Form::Table);
    // The header covers the brackets alone: for "  [[peers]]" it leaves out the indentation that
    // the entry's span includes, and for "[[peers]]  # first" the comment.
    EXPECT_EQ(text_at(p.header, *document), std::optional<std::string>("[[peers]]"));
    EXPECT_EQ(text_at(p.span, *document), c.span);
    EXPECT_EQ(text_at(p.removal, *document), c.removal);
    EXPECT_EQ(text_at(p.public_key.span, *document), c.public_key);
    EXPECT_EQ(text_at(p.enabled.span, *document), c.enabled);
    EXPECT_EQ(p.has_sub_tables, c.sub_tables);
  }
}

// A span counts bytes while a TOML source position counts characters, so the two drift apart after
// a wide character. In the first row "k1" opens at column 39, yet 40 bytes after the line's start
// rather than 38, because the three bytes E7 95 8C fill one column. The byte-order mark puts three
// more bytes before the line.
TEST(ParseServerDocument, ValuesAfterWideCharactersAndAByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    std::string text;
    std::string peer_id;
    std::string public_key;
  } cases[] = {
      {bom + "peers = [{peer_id = \"\xE7\x95\x8C\", public_key = \"k1\"}]\n", "\"\xE7\x95\x8C\"", "\"k1\""},
      {"peers = [{peer_id = \"\xF0\x9F\x98\x80\xC3\xA9\", public_key = \"\"\"k2\"\"\"}]\n",
       "\"\xF0\x9F\x98\x80\xC3\xA9\"", "\"\"\"k2\"\"\""},
      {"peers = [\n  {peer_id = '\xC3\xA9', public_key = \"k3\"},\n]\n", "'\xC3\xA9'", "\"k3\""},
      // Wide characters only after the values, on their line or later ones.
      {"peers = [{peer_id = \"a\", public_key = \"k4\"}] # \xC3\xA9\n# \xE7\x95\x8C\n", "\"a\"", "\"k4\""},
      // Wide characters only on lines before.
      {"# \xC3\xA9\n\"\xE7\x95\x8C\" = 1\npeers = [{peer_id = \"b\", public_key = \"k5\"}]\n", "\"b\"", "\"k5\""},
  };
  for (const auto& c : cases) {
    auto document = parse_server_document(c.text);
    ASSERT_TRUE(document) << c.text;
    ASSERT_EQ(document->peers.size(), 1u);
    EXPECT_EQ(text_at(document->peers[0].peer_id.span, *document), c.peer_id);
    EXPECT_EQ(text_at(document->peers[0].public_key.span, *document), c.public_key);
  }
}

// Fields keep their own verdicts inside a section: public_port written as the string "443" is
// mistyped rather than converted, while listen_port beside it reads as 8443.
TEST(ParseServerDocument, SectionsAsFound) {
  const std::string key(64, 'a');
  const ServerDocument full = parsed("[server]\nidentity_key = \"" + key +
                                     "\"\npublic_addr = 1\nlisten_port = 8443\npublic_port = \"443\"\n"
                                     "[kdf]\nversion = 2\nalgorithm = 7\n[network]\nserver_ip = \"10.20.0.1\"\n");
  EXPECT_EQ(full.server_section, Found::Present);
  EXPECT_EQ(full.identity_key.value, key);
  EXPECT_EQ(text_at(full.identity_key.span, full), "\"" + key + "\"");
  EXPECT_EQ(full.public_addr.found, Found::Mistyped);
  EXPECT_EQ(full.listen_port.value, 8443);
  EXPECT_EQ(full.public_port.found, Found::Mistyped);
  EXPECT_EQ(full.server_ip.value, "10.20.0.1");
  EXPECT_EQ(full.kdf.section, Found::Present);
  EXPECT_EQ(full.kdf.version.value, 2);
  EXPECT_EQ(full.kdf.algorithm.found, Found::Mistyped);
  EXPECT_EQ(full.kdf.salt_hex.found, Found::Absent);

  // A section name bound to something other than a table is Mistyped itself, but the fields that
  // would live in it read as Absent, since there is nowhere to look for them.
  const ServerDocument odd = parsed("server = 5\nkdf = \"x\"\nnetwork = [1]\n");
  EXPECT_EQ(odd.server_section, Found::Mistyped);
  EXPECT_EQ(odd.kdf.section, Found::Mistyped);
  EXPECT_EQ(odd.server_ip.found, Found::Absent);
  EXPECT_EQ(odd.identity_key.found, Found::Absent);

  const ServerDocument empty = parsed("");
  EXPECT_EQ(empty.server_section, Found::Absent);
  EXPECT_EQ(empty.kdf.section, Found::Absent);
  EXPECT_EQ(empty.peers_found, Found::Absent);
}

TEST(ReadTomlTable, KeysAsFoundAndTheOneParseMessage) {
  // The results come back in this order, one for each requested key, so the positions 0, 1 and 2
  // below mean name, on and gone.
  const TomlKey keys[] = {{"name", TomlType::String}, {"on", TomlType::Boolean}, {"gone", TomlType::String}};
  auto table = read_toml_table("[t]\nname = \"n\"\non = \"yes\"\n", "t", keys, "Failed to parse x");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->found, Found::Present);
  ASSERT_EQ(table->keys.size(), 3u);
  EXPECT_EQ(table->keys[0].value.text, "n");
  EXPECT_EQ(table->keys[1].found, Found::Mistyped);
  EXPECT_EQ(table->keys[2].found, Found::Absent);
  auto flag = read_toml_table("[t]\non = true\n", "t", keys, "Failed to parse x");
  ASSERT_TRUE(flag);
  EXPECT_TRUE(flag->keys[1].present() && flag->keys[1].value.flag);

  EXPECT_EQ(read_toml_table("t = 1\n", "t", keys, "m")->found, Found::Mistyped);
  EXPECT_EQ(read_toml_table("[u]\n", "t", keys, "m")->found, Found::Absent);

  auto broken = read_toml_table("a = 1\n[t\n", "t", keys, "Failed to parse x");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "Failed to parse x");
  ASSERT_EQ(broken.error().causes.size(), 1u);
  EXPECT_NE(broken.error().causes[0].find(" at line 2, column "), std::string::npos) << broken.error().causes[0];
}

}  // namespace
}  // namespace corvane
