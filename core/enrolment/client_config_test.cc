/*
 * Pins down the text of a client file and of the endpoint inside it. The endpoint cases show plain
 * joining of address and port; the rendering cases compare one file byte for byte, then send
 * awkward values through render_client_config and parse_client_file and expect them back
 * unchanged.
 */
#include "core/enrolment/client_config.h"

#include <gtest/gtest.h>

#include "core/enrolment/client_file.h"

namespace corvane {
namespace {

TEST(FormatServerEndpoint, PublicPortWinsOverListenPort) {
  struct Case {
    std::string addr;
    int64_t listen;
    std::optional<int64_t> public_port;
    std::string want;
  };
  // Presence decides, not value: a public_port of 0 still replaces 70000 and gives "h:0".
  const Case cases[] = {
      {"gw", 8443, std::nullopt, "gw:8443"},
      {"gw", 8443, 443, "gw:443"},
      {"::1", 8443, std::nullopt, "::1:8443"},  // no brackets added
      {"", 8443, std::nullopt, ":8443"},
      {"vpn.example.org", -1, std::nullopt, "vpn.example.org:-1"},  // no range check
      {"h", 70000, 0, "h:0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_server_endpoint(c.addr, c.listen, c.public_port), c.want) << c.want;
}

const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const std::string kServer = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

TEST(RenderClientConfig, ByteExactFile) {
  ClientConfig config{"lab laptop", kSeed, kServer, "gw:443", false};
  EXPECT_EQ(render_client_config(config),
            "# Client Configuration for lab laptop\n"
            "\n"
            "[client]\n"
            "peer_id = \"lab laptop\"\n"
            "identity_key = \"" + kSeed + "\"\n"
            "server_public_key = \"" + kServer + "\"\n"
            "server_endpoint = \"gw:443\"\n"
            "tls = false\n");
  // Checks just the tail, since the rest of the layout is already fixed by the comparison above.
  config.tls = true;
  EXPECT_TRUE(render_client_config(config).ends_with("\"\ntls = true\n"));
}

TEST(RenderClientConfig, EscapedValuesReadBackUnchanged) {
  // Whatever the peer id and endpoint hold, the file is TOML that gives the
  // values back; the comment line carries the peer id as typed.
  struct Case {
    std::string peer_id;
    std::string endpoint;
    std::string peer_line;
  };
  // The last endpoint holds a quote, a backslash and a line break at once, so it parses back only
  // if all three were escaped. Peer ids here have no control characters, because the header
  // comment carries them raw and a line break would end the comment early.
  const Case cases[] = {
      {"a\"b", "gw:1", "peer_id = \"a\\\"b\""},
      {"back\\slash", "gw:1", "peer_id = \"back\\\\slash\""},
      {"caf\xC3\xA9", "gw:1", "peer_id = \"caf\xC3\xA9\""},
      {"", "gw:1", "peer_id = \"\""},
      {"p", "g\"w\\\n:1", "peer_id = \"p\""},
  };
  for (const auto& c : cases) {
    const std::string text(render_client_config({c.peer_id, kSeed, kServer, c.endpoint, false}).view());
    EXPECT_TRUE(text.starts_with("# Client Configuration for " + c.peer_id + "\n\n[client]\n")) << text;
    // The line breaks on both sides make this match a whole line, so trailing bytes after the
    // closing quote would fail.
    EXPECT_NE(text.find("\n" + c.peer_line + "\n"), std::string::npos) << text;
    auto back = parse_client_file("x.client.toml", text);
    ASSERT_TRUE(back) << text << "\n" << back.error().message;
    EXPECT_EQ(back->peer_id, c.peer_id);
    EXPECT_EQ(back->identity_key, kSeed);
    EXPECT_EQ(back->server_public_key, kServer);
    EXPECT_EQ(back->server_endpoint, c.endpoint);
    EXPECT_FALSE(back->tls);
  }
}

}  // namespace
}  // namespace corvane
