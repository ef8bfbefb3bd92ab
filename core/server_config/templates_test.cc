/*
 * Checks the rendered configuration in two ways: byte for byte against a golden text, and by
 * loading it back and comparing the parsed values with the inputs. Both checks run over the same
 * kRenderCases, with fixed keys so that the output is repeatable. Peer entries are compared as
 * text first, then appended to a rendered configuration and loaded, which ties the renderers to
 * the spans the parser reports. A change to the configuration template therefore has to be made in
 * the golden text as well.
 */
#include "core/server_config/templates.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/server_config/kdf_section.h"
#include "core/server_config/loader.h"
#include "tests/support/process.h"

namespace corvane {
namespace {

using testing::lines_of;

// Fixed keys: the seed counts up from 0x00, the public key from 0xa0, the
// legacy key down from 0xff. Rendering does not derive anything, so they
// need not belong together here.
IdentityKeys fixed_identity() {
  IdentityKeys id;
  for (int i = 0; i < 32; ++i) {
    id.keys.secret_seed.data()[i] = static_cast<uint8_t>(i);
    id.keys.public_key[i] = static_cast<uint8_t>(0xa0 + i);
  }
  // Just the salt is set; the other [kdf] values in the golden text are the defaults of KdfParams,
  // so changing a default breaks the comparison.
  id.kdf.salt_hex = "5a17000000000000000000000000000000000000000000000000000000c0ffee";
  return id;
}

// Runs from 0xff at index 0 down to 0xe0 at index 31.
std::array<uint8_t, 32> fixed_legacy_key() {
  std::array<uint8_t, 32> k;
  for (int i = 0; i < 32; ++i) k[i] = static_cast<uint8_t>(0xff - i);
  return k;
}

// The whole file; @SERVER@ stands for the listen_port and public_addr lines
// and the optional public_port line of each case.
const std::string kGolden =
    "# Corvane Server Configuration\n"
    "\n"
    "[server]\n"
    "listen_addr = \"0.0.0.0\"\n"
    "@SERVER@"
    "keepalive_interval = 30\n"
    "# Identity Key (Private) - Keep this secret!\n"
    "identity_key = \"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\"\n"
    "# Legacy X25519 Key (optional)\n"
    "private_key = \"fff9e6fa0bbfd9f3b678579bef93f7ddd79cf8848a38c647bebff19c6262fbfa\"\n"
    "\n"
    "# Public Identity (Share this with clients): "
    "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf\n"
    "\n"
    "# KDF parameters \xe2\x80\x94 required to re-derive the Identity Key from your mantra.\n"
    "# Never modify this section; losing it makes the key irrecoverable from mantra.\n"
    "[kdf]\n"
    "version = 2\n"
    "algorithm = \"argon2id\"\n"
    "m_cost = 262144\n"
    "t_cost = 3\n"
    "p_cost = 4\n"
    "salt_hex = \"5a17000000000000000000000000000000000000000000000000000000c0ffee\"\n"
    "\n"
    "[network]\n"
    "tun_name = \"tun0\"\n"
    "server_ip = \"10.10.0.1\"\n"
    "netmask = \"255.255.255.0\"\n"
    "mtu = 1300\n"
    "dns = [\"1.1.1.1\"]\n"
    "\n"
    "# Peers configuration\n";

// Swaps the eight characters of @SERVER@ in a copy of the golden text. The placeholder has no line
// feed of its own, so server_lines must end with one or keepalive_interval would join the last
// line.
std::string golden(const std::string& server_lines) {
  std::string text = kGolden;
  text.replace(text.find("@SERVER@"), 8, server_lines);
  return text;
}

struct RenderCase {
  uint16_t listen_port;
  std::string public_addr;
  std::optional<uint16_t> public_port;
  std::string server_lines;  // expected lines 5, 6 and the optional one
  std::string loaded_addr;   // public_addr as the loader reads it back
};

// The rows cover both ends of the uint16_t range and separate a public port of 0, which is
// rendered, from no public port, which leaves the line out.
const RenderCase kRenderCases[] = {
    {8443, "203.0.113.5", std::nullopt, "listen_port = 8443\npublic_addr = \"203.0.113.5\"\n", "203.0.113.5"},
    {8443, "vpn.example.com", 443,
     "listen_port = 8443\npublic_addr = \"vpn.example.com\"\n"
     "public_port = 443  # clients connect to this port (HAProxy fronts on it)\n",
     "vpn.example.com"},
    {0, "", 0,
     "listen_port = 0\npublic_addr = \"\"\n"
     "public_port = 0  # clients connect to this port (HAProxy fronts on it)\n",
     ""},
    {65535, "h", 65535,
     "listen_port = 65535\npublic_addr = \"h\"\n"
     "public_port = 65535  # clients connect to this port (HAProxy fronts on it)\n",
     "h"},
    // A quote and a backslash are escaped so the file stays readable.
    {1, "my \"odd\" host\\", std::nullopt, "listen_port = 1\npublic_addr = \"my \\\"odd\\\" host\\\\\"\n",
     "my \"odd\" host\\"},
};

TEST(RenderServerToml, MatchesTheGoldenTextByteForByte) {
  const IdentityKeys id = fixed_identity();
  const auto legacy = fixed_legacy_key();
  for (const auto& c : kRenderCases) {
    // The renderer returns a temporary, so its view is copied into a string before the statement
    // ends and the buffer goes away.
    const std::string text(render_server_toml(c.listen_port, c.public_addr, c.public_port, id, legacy).view());
    EXPECT_EQ(text, golden(c.server_lines)) << c.public_addr;
    EXPECT_EQ(lines_of(text).size(), c.public_port ? 33u : 32u);
    EXPECT_EQ(lines_of(text)[c.public_port ? 15 : 14], "# KDF parameters \u2014 required to re-derive the Identity Key from your mantra.");
  }
}

TEST(RenderServerToml, LoadsBackThroughTheLoader) {
  const IdentityKeys id = fixed_identity();
  const auto legacy = fixed_legacy_key();
  for (const auto& c : kRenderCases) {
    const SecretString text = render_server_toml(c.listen_port, c.public_addr, c.public_port, id, legacy);
    auto cfg = parse_server_config(text);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message;
    EXPECT_EQ(cfg->raw_text, text);
    EXPECT_TRUE(cfg->identity_seed == id.keys.secret_seed);
    EXPECT_EQ(cfg->public_addr, c.loaded_addr);
    EXPECT_EQ(cfg->listen_port, c.listen_port);
    // The loaded port is compared as an int64_t, so the uint16_t is widened first; an absent port
    // must stay nullopt instead of becoming 0.
    EXPECT_EQ(cfg->public_port, c.public_port ? std::optional<int64_t>(*c.public_port) : std::nullopt);
    EXPECT_EQ(cfg->server_ip, (Ipv4{10, 10, 0, 1}));
    // A fresh text has just the peers comment and no peers key, which reads as Absent, not as an
    // empty list.
    EXPECT_EQ(cfg->peers_found, Found::Absent);
    // The [kdf] section reads back as the parameters it was written from.
    auto kdf = read_kdf_section(cfg->kdf);
    ASSERT_TRUE(kdf.has_value()) << kdf.error().message;
    EXPECT_EQ(*kdf, id.kdf);
  }
}

// Filled by position, so a change in the order of PeerEntry's fields could mix up the strings
// without a compile error. expires and note stay unset, which keeps the comment lines out.
PeerEntry alice() {
  return {"alice-laptop", "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf", "10.10.0.10",
          {"0.0.0.0/0"}, true};
}

TEST(RenderPeerEntry, MatchesTheEntryText) {
  EXPECT_EQ(render_peer_entry(alice()),
            "\n[[peers]]\n"
            "peer_id = \"alice-laptop\"\n"
            "public_key = \"b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf\"\n"
            "ip_address = \"10.10.0.10\"\n"
            "allowed_routes = [\"0.0.0.0/0\"]\n"
            "enabled = true\n");

  PeerEntry odd = alice();
  odd.peer_id = "bob \"the\" \\phone";
  odd.allowed_routes = {"10.0.0.0/8", "192.168.0.0/16", "fd00::/8"};
  odd.enabled = false;
  EXPECT_EQ(render_peer_entry(odd),
            "\n[[peers]]\n"
            "peer_id = \"bob \\\"the\\\" \\\\phone\"\n"
            "public_key = \"b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf\"\n"
            "ip_address = \"10.10.0.10\"\n"
            "allowed_routes = [\"10.0.0.0/8\", \"192.168.0.0/16\", \"fd00::/8\"]\n"
            "enabled = false\n");

  // No routes still gives a valid, empty array, and the key is not dropped.
  odd.allowed_routes.clear();
  EXPECT_NE(render_peer_entry(odd).find("\nallowed_routes = []\n"), std::string::npos);
}

TEST(RenderPeerEntry, MetadataLinesFollowTheHeader) {
  PeerEntry entry = alice();
  entry.expires = "2027-06-30";
  entry.note = "Alice's \"work\" laptop";
  // The expiry is written bare, while the note is quoted and escaped.
  EXPECT_TRUE(render_peer_entry(entry).starts_with(
      "\n[[peers]]\n# expires = 2027-06-30\n# note = \"Alice's \\\"work\\\" laptop\"\npeer_id = \"alice-laptop\"\n"));
  // Each metadata line depends on its own field: without the expiry, the note moves up to directly
  // below the header.
  entry.expires.reset();
  EXPECT_TRUE(render_peer_entry(entry).starts_with("\n[[peers]]\n# note = "));
}

TEST(AppendPeerEntry, KeepsTheTextAndAddsOneLineFeedOnlyWhenMissing) {
  const std::string entry = render_peer_entry(alice());
  // The entry brings its own leading line feed, so want_prefix counts just what comes before it:
  // an empty text yields "\n" plus the entry, two line feeds in a row.
  const struct {
    std::string current, want_prefix;
  } cases[] = {
      {"", "\n"},
      {"# Peers configuration\n", "# Peers configuration\n"},
      {"# Peers configuration", "# Peers configuration\n"},
      {"a = 1\n\n\n", "a = 1\n\n\n"},
      // Hand edits survive byte for byte: comments, order, spacing, CRLF.
      {"[server]  # mine\r\nlisten_port=1\n\t# tabbed\n", "[server]  # mine\r\nlisten_port=1\n\t# tabbed\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(append_peer_entry(c.current, entry), c.want_prefix + entry) << c.current;
}

TEST(AppendPeerEntry, AppendedEntriesLoadAsPeers) {
  SecretString text = render_server_toml(8443, "203.0.113.5", std::nullopt, fixed_identity(), fixed_legacy_key());
  PeerEntry first = alice();
  PeerEntry second = alice();
  second.peer_id = "quote\"d";
  second.ip_address = "10.10.0.11";
  text = append_peer_entry(text, render_peer_entry(first));
  text = append_peer_entry(text, render_peer_entry(second));
  // One empty line between the comment and the first entry and between entries.
  EXPECT_NE(text.view().find("# Peers configuration\n\n[[peers]]\n"), std::string::npos);
  EXPECT_NE(text.view().find("enabled = true\n\n[[peers]]\n"), std::string::npos);

  auto cfg = parse_server_config(text);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message;
  ASSERT_EQ(cfg->peers.size(), 2u);
  const PeerRecord& p1 = cfg->peers[1];
  EXPECT_EQ(p1.peer_id.value, "quote\"d");
  EXPECT_EQ(p1.ip_address.value, "10.10.0.11");
  EXPECT_EQ(p1.allowed_routes.value, std::vector<std::string>{"0.0.0.0/0"});
  EXPECT_TRUE(p1.enabled.present() && p1.enabled.value);
  // Each entry's lines are exactly its rendered text after the empty line.
  EXPECT_EQ(cfg->peers[0].removal->in(text), render_peer_entry(first));
  // The span must be resolved against the very text that was parsed. Removing these bytes would
  // give back the text as it was before the second append.
  EXPECT_EQ(p1.removal->in(text), render_peer_entry(second));
}

}  // namespace
}  // namespace corvane
