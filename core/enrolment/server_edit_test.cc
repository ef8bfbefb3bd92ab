/*
 * Checks the edits of set-endpoint and rotate-root on whole texts in memory. Small overloads parse
 * a string first and pass the document on to the functions under test. Texts rendered by
 * bootstrap's own templates serve as input and as expected output, so an edited file must equal,
 * byte for byte, one written anew with the new values; hand-written texts cover other orders,
 * quotes, spacing and line endings. Refusals are compared by their exact message.
 */
#include "core/enrolment/rotate_root.h"
#include "core/enrolment/server_edit.h"
#include "core/enrolment/set_endpoint.h"

#include <gtest/gtest.h>

#include <string>

#include "core/identity/hex.h"
#include "core/identity/key_pair.h"
#include "core/server_config/loader.h"
#include "core/server_config/templates.h"

namespace corvane {
namespace {

// The old seed in the hand-written texts: the rotation cases expect it replaced, the endpoint
// cases expect it kept.
const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

std::string peer(const std::string& id) {
  // Opens with an empty line and ends with a line feed, so entries can be chained after a server
  // text.
  return "\n[[peers]]\npeer_id = \"" + id + "\"\npublic_key = \"" + std::string(64, 'c') +
         "\"\nip_address = \"10.10.0.10\"\nallowed_routes = [\"0.0.0.0/0\"]\nenabled = true\n";
}

// The edits on a text parsed first, as the writers hold it.
Result<SecretString> set_endpoint_text(const std::string& config_path, const std::string& text,
                                       const EndpointChange& change) {
  auto doc = parse_server_document(text);
  if (!doc) return std::unexpected(doc.error());
  // The overload being defined hides the one in the enclosing namespace from ordinary lookup; the
  // ServerDocument argument brings that one back in, and a document is no string, so the call does
  // not come round to itself.
  return set_endpoint_text(config_path, *doc, change);
}

Result<SecretString> rotate_root_text(const std::string& config_path, const std::string& text, const RootKeys& root) {
  auto doc = parse_server_document(text);
  if (!doc) return std::unexpected(doc.error());
  return rotate_root_text(config_path, *doc, root);
}

// A root identity made from fixed bytes, as make_root_keys would hold one.
RootKeys root_of(uint8_t seed_byte, char salt_digit, uint8_t legacy_byte) {
  // The same bytes give the same key pair, so a root can be rendered into the expected text as
  // well as used for the edit. Different bytes and digits for the old and the new root make a
  // leftover value visible.
  Seed seed;
  std::fill(seed.data(), seed.data() + Seed::size(), seed_byte);
  RootKeys root{IdentityKeys{key_pair_from_seed(seed), KdfParams{}}, Seed()};
  // Only the salt is set; the remaining [kdf] values are the defaults of KdfParams, among them the
  // m_cost of 262144 expected further down.
  root.identity.kdf.salt_hex = std::string(64, salt_digit);
  std::fill(root.legacy_key.data(), root.legacy_key.data() + Seed::size(), legacy_byte);
  return root;
}

std::string bootstrap_text(const RootKeys& root, uint16_t listen_port, const std::string& host,
                           std::optional<uint16_t> public_port) {
  return render_server_toml(listen_port, host, public_port, root.identity, root.legacy_key.span()).str();
}

// The defaults stand for a change of host alone; the cases give `value` only with PublicPort::Set.
EndpointChange to(std::string host, std::optional<uint16_t> port = std::nullopt,
                  EndpointChange::PublicPort public_port = EndpointChange::PublicPort::Keep, uint16_t value = 0) {
  return EndpointChange{std::move(host), port, public_port, value};
}

TEST(SetEndpointText, OnlyTheNamedValuesChange) {
  using PP = EndpointChange::PublicPort;
  const RootKeys root = root_of(7, 'b', 9);
  const std::string peers = peer("a") + peer("b");
  struct Case {
    std::string label;
    std::string before;
    EndpointChange change;
    std::string after;
  };
  const std::string id_line = "identity_key = \"" + kSeed + "\"\n";
  // In the hand-written texts the whole value is replaced: 'old' in single quotes comes back as
  // "new" in double ones, and public_port = "443" as the bare number 8080, with the spacing and
  // comments around them kept. A public_port that the change does not name stays a string. An
  // added line goes right after public_addr's and takes its CRLF; if that was the last line and
  // had no line feed, it gets one first.
  const Case cases[] = {
      {"host and port, as bootstrap wrote it", bootstrap_text(root, 8443, "old.example", std::nullopt) + peers,
       to("new.example", 9443), bootstrap_text(root, 9443, "new.example", std::nullopt) + peers},
      {"host alone keeps the port", bootstrap_text(root, 8443, "old", 443) + peers, to("new"),
       bootstrap_text(root, 8443, "new", 443) + peers},
      {"public port added as bootstrap writes it", bootstrap_text(root, 8443, "gw", std::nullopt) + peers,
       to("gw", std::nullopt, PP::Set, 443), bootstrap_text(root, 8443, "gw", 443) + peers},
      {"public port removed with its line", bootstrap_text(root, 8443, "gw", 443) + peers,
       to("gw", 8443, PP::Remove), bootstrap_text(root, 8443, "gw", std::nullopt) + peers},
      {"nothing to change: the text itself", bootstrap_text(root, 8443, "gw", 443), to("gw", 8443, PP::Set, 443),
       bootstrap_text(root, 8443, "gw", 443)},
      {"removing an absent public port", bootstrap_text(root, 8443, "gw", std::nullopt), to("gw", 8443, PP::Remove),
       bootstrap_text(root, 8443, "gw", std::nullopt)},
      {"keys in another order, other quotes, spacing and comments kept",
       "# mine\n[server]\n" + id_line + "listen_port=8443 # inner\n\n  public_addr   =   'old'   # hand\n[network]\n",
       to("new", 1194),
       "# mine\n[server]\n" + id_line + "listen_port=1194 # inner\n\n  public_addr   =   \"new\"   # hand\n[network]\n"},
      {"public_port written as a string becomes a number, its comment kept",
       "[server]\npublic_port = \"443\" # front\nlisten_port = 8443\npublic_addr = \"gw\"\n" + id_line,
       to("gw", std::nullopt, PP::Set, 8080),
       "[server]\npublic_port = 8080 # front\nlisten_port = 8443\npublic_addr = \"gw\"\n" + id_line},
      {"a string public_port kept when not named",
       "[server]\npublic_port = \"443\"\nlisten_port = 8443\npublic_addr = \"gw\"\n" + id_line, to("vpn"),
       "[server]\npublic_port = \"443\"\nlisten_port = 8443\npublic_addr = \"vpn\"\n" + id_line},
      {"added after public_addr's line, CRLF kept",
       "[server]\r\npublic_addr = \"gw\" # here\r\nlisten_port = 1\r\nidentity_key = \"" + kSeed + "\"\r\n",
       to("gw", std::nullopt, PP::Set, 0),
       "[server]\r\npublic_addr = \"gw\" # here\r\npublic_port = 0  # clients connect to this port (HAProxy fronts "
       "on it)\r\nlisten_port = 1\r\nidentity_key = \"" + kSeed + "\"\r\n"},
      {"added after a last line without a line feed", "[server]\nlisten_port = 1\n" + id_line + "public_addr = \"gw\"",
       to("gw", std::nullopt, PP::Set, 443),
       "[server]\nlisten_port = 1\n" + id_line + "public_addr = \"gw\"\n" + render_public_port_line(443)},
      {"a host with a quote and a backslash is escaped", bootstrap_text(root, 8443, "gw", std::nullopt),
       to("a\"b\\c"), bootstrap_text(root, 8443, "a\"b\\c", std::nullopt)},
  };
  for (const Case& c : cases) {
    auto got = set_endpoint_text("server.toml", c.before, c.change);
    ASSERT_TRUE(got) << c.label << ": " << got.error().message;
    EXPECT_EQ(got->str(), c.after) << c.label;
  }
}

TEST(SetEndpointText, RefusesWhatItCannotEditWithCertainty) {
  using PP = EndpointChange::PublicPort;
  // The table is one single line, so removing the line of public_port would take the other keys
  // with it.
  const std::string inline_server = "server = { public_addr = \"gw\", listen_port = 1, public_port = 2, identity_key = \"" +
                                    kSeed + "\" }\n";
  struct Case {
    std::string label;
    std::string text;
    EndpointChange change;
    std::string message;
  };
  // The second text has no [server] header: its dotted keys stand at the top level, so an added
  // line public_port = 443 would be a top-level key too and not the server's. The result would not
  // read as meant, hence the different message.
  const Case cases[] = {
      {"public_port inside an inline table", inline_server, to("gw", std::nullopt, PP::Remove),
       "Cannot set the endpoint in server.toml: its public_port shares a line with something else; edit the file "
       "by hand"},
      {"a new line would fall outside the table",
       "server.public_addr = \"gw\"\nserver.listen_port = 1\nserver.identity_key = \"" + kSeed + "\"\n",
       to("gw", std::nullopt, PP::Set, 443), "Editing server.toml failed; nothing was written"},
      {"no public_addr", "[server]\nlisten_port = 1\n", to("gw"),
       "Cannot set the endpoint in server.toml: it has no public_addr string that can be located; edit the file by "
       "hand"},
  };
  for (const Case& c : cases) {
    auto got = set_endpoint_text("server.toml", c.text, c.change);
    ASSERT_FALSE(got) << c.label;
    EXPECT_EQ(got.error().message, c.message) << c.label;
  }
}

TEST(RotateRootText, ABootstrapFileBecomesTheOneBootstrapWritesForTheNewRoot) {
  const RootKeys old_root = root_of(1, 'a', 2), new_root = root_of(3, 'd', 4);
  // The comment between the entries is not the public key line and must survive.
  const std::string peers = peer("a") + "# kept\n" + peer("b");
  for (std::optional<uint16_t> public_port : {std::optional<uint16_t>(), std::optional<uint16_t>(443)}) {
    auto got = rotate_root_text("server.toml", bootstrap_text(old_root, 8443, "gw", public_port) + peers, new_root);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->str(), bootstrap_text(new_root, 8443, "gw", public_port) + peers);
  }
}

TEST(RotateRootText, HandWrittenFilesAreEditedWhereTheValuesStand) {
  const RootKeys root = root_of(5, 'e', 6);
  const std::string seed = to_hex(root.identity.keys.secret_seed.span());
  const std::string legacy = to_hex(root.legacy_key.span());
  const std::string public_hex = to_hex(root.identity.keys.public_key);
  const std::string salt = std::string(64, 'e');
  struct Case {
    std::string label;
    std::string before;
    std::string after;
  };
  // In the first case version, algorithm, t_cost and p_cost are already as wanted and keep their
  // bytes, while "1" for m_cost becomes 262144. The salt goes from single to double quotes because
  // its whole value is replaced; the seed keeps its single quotes because only the inside is. With
  // no private_key there, none is added. In the second case the text ends without a line feed, so
  // two go in before [kdf].
  const Case cases[] = {
      {"other order, literal quotes, a string cost, CRLF comment, no private_key",
       "[kdf]\r\nsalt_hex = 'x' # salt\r\nm_cost = \"1\"\r\np_cost = 4\r\nt_cost = 3\r\nalgorithm = \"argon2id\"\r\n"
       "version = 2\r\n# Public Identity (Share this with clients): old\r\n[server]\r\nidentity_key = '" + kSeed +
           "'\r\nlisten_port = 1\r\npublic_addr = \"gw\"\r\n",
       "[kdf]\r\nsalt_hex = \"" + salt + "\" # salt\r\nm_cost = 262144\r\np_cost = 4\r\nt_cost = 3\r\n"
       "algorithm = \"argon2id\"\r\nversion = 2\r\n# Public Identity (Share this with clients): " + public_hex +
           "\r\n[server]\r\nidentity_key = '" + seed + "'\r\nlisten_port = 1\r\npublic_addr = \"gw\"\r\n"},
      {"no [kdf]: appended as bootstrap writes it; private_key replaced",
       "[server]\nprivate_key = \"old\"\nidentity_key = \"" + kSeed + "\"\nlisten_port = 1\npublic_addr = \"gw\"",
       "[server]\nprivate_key = \"" + legacy + "\"\nidentity_key = \"" + seed +
           "\"\nlisten_port = 1\npublic_addr = \"gw\"\n\n" + render_kdf_section(root.identity.kdf)},
  };
  for (const Case& c : cases) {
    auto got = rotate_root_text("server.toml", c.before, root);
    ASSERT_TRUE(got) << c.label << ": " << got.error().message;
    EXPECT_EQ(got->str(), c.after) << c.label;
    // Equal text alone would not show that the loader accepts it, so the seed is also compared as
    // loaded.
    auto loaded = parse_server_config(*got);
    ASSERT_TRUE(loaded) << c.label;
    EXPECT_TRUE(loaded->identity_seed == root.identity.keys.secret_seed) << c.label;
  }
}

TEST(RotateRootText, RefusesASectionItCannotComplete) {
  const RootKeys root = root_of(5, 'e', 6);
  const std::string server = "[server]\nidentity_key = \"" + kSeed + "\"\nlisten_port = 1\npublic_addr = \"gw\"\n";
  struct Case {
    std::string text;
    std::string message;
  };
  // The keys are checked from version on, so with version there, algorithm is the first one
  // missed. kdf = 5 has to stand before [server], or it would be a key of that table. The last
  // text fails on identity_key, before its absent [kdf] is looked at.
  const Case cases[] = {
      {server + "[kdf]\nversion = 2\n",
       "Cannot replace the root identity in server.toml: its [kdf] section has no algorithm; edit the file by hand"},
      {"kdf = 5\n" + server, "Cannot replace the root identity in server.toml: its kdf is not a table; edit the file by hand"},
      {"[server]\nlisten_port = 1\n",
       "Cannot replace the root identity in server.toml: it has no identity_key string that can be located; edit "
       "the file by hand"},
  };
  for (const Case& c : cases) {
    auto got = rotate_root_text("server.toml", c.text, root);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message, c.message);
  }
}

}  // namespace
}  // namespace corvane
