/*
 * Checks the endpoint parsers against tables of texts, and bootstrap_server against real files in
 * a temporary directory. The parser tables pair each text with its host and port or with the
 * expected error and cause. The bootstrap tests cover the refusals, which must leave the directory
 * as it was, and one full run, whose server.toml is loaded again and compared with what the call
 * returned.
 */
#include "core/server_config/bootstrap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/identity/hex.h"
#include "core/identity/key_pair.h"
#include "core/server_config/loader.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

// The host is not checked at this level, so an empty one and one with spaces both pass. The port
// limit is on the value and not on the length: "0000000000065535" has 16 digits and still gives
// 65535.
TEST(ParseEndpoint, SplitsAtTheFirstColonAndParsesThePort) {
  const struct {
    const char* text;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"203.0.113.5:8443", "203.0.113.5", 8443},
      {":8443", "", 8443},
      {"vpn.example.com:08443", "vpn.example.com", 8443},
      {"h:+8443", "h", 8443},
      {"h:0", "h", 0},
      {"h:+0", "h", 0},
      {"h:65535", "h", 65535},
      {"h:0000000000065535", "h", 65535},
      {"a host with spaces:1", "a host with spaces", 1},
  };
  for (const auto& c : cases) {
    auto r = parse_endpoint(c.text);
    // An ASSERT, because the lines below read the value, which a failed result does not have.
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
    EXPECT_EQ(r->host, c.host) << c.text;
    EXPECT_EQ(r->port, c.port) << c.text;
  }
}

// Without a colon the format is at fault, even for "8443", which could be a port. With one, all
// that follows the first colon is the port text: "[2001:db8::1]:8443" is cut after "[2001", and
// the port text fails at its "d".
TEST(ParseEndpoint, RejectsWithTheMessageAndCause) {
  const auto kFormat = Error("Invalid endpoint format. Expected HOST:PORT");
  // Builds the two-level error parse_host_port returns, with the message of parse_port as the
  // cause.
  const auto port = [](const char* cause) { return Error("Invalid port number", {cause}); };
  const char* empty = "cannot parse integer from empty string";
  const char* digit = "invalid digit found in string";
  const char* large = "number too large to fit in target type";
  const struct {
    const char* text;
    Error want;
  } cases[] = {
      {"", kFormat},
      {"203.0.113.5", kFormat},
      {"8443", kFormat},
      {"h:", port(empty)},
      {":", port(empty)},
      {"h:abc", port(digit)},
      {"h:-1", port(digit)},
      {"h:+", port(digit)},
      {"h:-", port(digit)},
      {"h: 8443", port(digit)},
      {"h:8443 ", port(digit)},
      {"h:++1", port(digit)},
      {"h:84:43", port(digit)},
      {"h::8443", port(digit)},
      {"[2001:db8::1]:8443", port(digit)},
      {"h:0x10", port(digit)},
      {"h:65536", port(large)},
      {"h:99999999999999999999999", port(large)},
      // Scanned left to right: the first fault decides.
      {"h:70000a", port(large)},
      {"h:1a99999", port(digit)},
  };
  // In "h:70000a" the value passes 65535 at the fifth digit, before the "a" is reached; in
  // "h:1a99999" the "a" comes while the value is still 1.
  for (const auto& c : cases) {
    auto r = parse_endpoint(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.want) << c.text;
  }
}

// HOST[:PORT]: the port may be left out; one given is read as bootstrap
// reads it.
TEST(ParseHostPort, ThePortIsOptional) {
  const struct {
    const char* text;
    const char* host;
    std::optional<uint16_t> port;
  } cases[] = {
      {"vpn.example.com", "vpn.example.com", std::nullopt},
      {"", "", std::nullopt},
      {"gw:+0443", "gw", 443},
      {":1", "", 1},
  };
  for (const auto& c : cases) {
    auto r = parse_host_port(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
    EXPECT_EQ(r->host, c.host) << c.text;
    EXPECT_EQ(r->port, c.port) << c.text;
  }
  // A colon with nothing after it is an error, not a port left out.
  EXPECT_EQ(parse_host_port("gw:").error(), Error("Invalid port number", {"cannot parse integer from empty string"}));
  // Brackets have no meaning here: the host would be "[" and the port text ":1]:1", which fails at
  // its first character.
  EXPECT_EQ(parse_host_port("[::1]:1").error(), Error("Invalid port number", {"invalid digit found in string"}));
}

// Failures that come before the derivation: nothing is written, nothing is
// derived (these return at once).
TEST(BootstrapServer, ChecksComeBeforeAnyWork) {
  testing::TempDir dir;
  dir.write("existing.toml", "old\n", 0640);
  ::mkdir(dir.file("dir.toml").c_str(), 0755);
  // The link's target is relative, so it is resolved from the directory that holds the link.
  ASSERT_EQ(::symlink("existing.toml", dir.file("link.toml").c_str()), 0);
  const struct {
    std::string name;
    const char* endpoint;
    bool force;
    std::string want;
  } cases[] = {
      {"existing.toml", "h:1", false, "existing.toml already exists. Use --force to overwrite."},
      {"dir.toml", "h:1", false, "dir.toml already exists. Use --force to overwrite."},
      {"link.toml", "h:1", false, "link.toml already exists. Use --force to overwrite."},
      // Existence is checked before the endpoint.
      {"existing.toml", "no-colon", false, "existing.toml already exists. Use --force to overwrite."},
      {"existing.toml", "no-colon", true, "Invalid endpoint format. Expected HOST:PORT"},
      {"new.toml", "h:x", false, "Invalid port number"},
      {"new.toml", "bad\nhost:8443", false, "Endpoint host must not contain control characters"},
  };
  for (const auto& c : cases) {
    // Relative path: the message names the path as given.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto r = bootstrap_server(c.name, c.endpoint, "mantra", c.force, std::nullopt);
    // The working directory belongs to the whole process, so it is put back before the ASSERT
    // below, which leaves the test when it fails.
    std::filesystem::current_path(cwd);
    ASSERT_FALSE(r.has_value()) << c.name << " " << c.endpoint;
    EXPECT_EQ(r.error().message, c.want);
  }
  // This also covers the forced row: with a bad endpoint, even force must not touch the old file.
  EXPECT_EQ(dir.read("existing.toml"), "old\n");
  EXPECT_EQ(dir.mode("existing.toml"), 0640);
  // No new.toml, journal or staged lines may be left behind by the refused runs.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"dir.toml", "existing.toml", "link.toml"}));
}

TEST(BootstrapServer, WritesAFileThatLoadsWithAMatchingIdentity) {
  testing::TempDir dir;
  const std::string path = dir.file("server.toml");
  // The public port differs from the listen port, so a mix-up of the two would show below.
  auto r = bootstrap_server(path, "vpn.example.com:08443", "  correct horse battery staple\n", false, 443);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // The endpoint comes back as it was given, with its leading zero, while the port loaded from the
  // file is the number 8443.
  EXPECT_EQ(r->endpoint, "vpn.example.com:08443");
  EXPECT_EQ(dir.mode("server.toml"), 0600);
  // The journal stays beside server.toml, but its staged copy must be gone after the append.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"server.toml", "server.toml.journal"}));

  auto cfg = load_server_config(path);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message;
  EXPECT_EQ(cfg->listen_port, 8443);
  EXPECT_EQ(cfg->public_port, 443);
  EXPECT_EQ(cfg->public_addr, "vpn.example.com");
  // The reported identity is the public key of the written seed, never the seed.
  const std::string public_identity = to_hex(key_pair_from_seed(cfg->identity_seed).public_key);
  // Derived again from the seed in the file, so this ties the returned identity to what was really
  // written.
  EXPECT_EQ(r->public_identity, public_identity);
  EXPECT_NE(r->public_identity, to_hex(cfg->identity_seed.span()));
  EXPECT_NE(cfg->raw_text.view().find("# Public Identity (Share this with clients): " + public_identity + "\n"),
            std::string::npos);
}

}  // namespace
}  // namespace corvane
