/*
 * Feeds small server.toml texts and hand-built directory states to check_server_config and looks
 * at the findings it returns. A case joins kHead with one or more entry() blocks, check_text()
 * parses the result and runs the check, and codes_of() turns the findings into names in report
 * order. The client files are plain structs, so no directory is read. One test instead walks the
 * CheckCode enum itself.
 */
#include "core/enrolment/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/identity/hex.h"
#include "core/identity/key_pair.h"

namespace corvane {
namespace {

const std::string kHead =
    "[server]\nlisten_port = 8443\npublic_addr = \"gw\"\n"
    "identity_key = \"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb\"\n";
// A peer's key (RFC 8032 test 1), not the server's.
const std::string kKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// The values go in unescaped, so they must not hold a quote, backslash or line break. The entry
// has no expiry, which keeps the results independent of the day the test runs.
std::string entry(const std::string& id, const std::string& ip, const std::string& key = kKey) {
  return "\n[[peers]]\npeer_id = \"" + id + "\"\npublic_key = \"" + key + "\"\nip_address = \"" + ip +
         "\"\nallowed_routes = [\"0.0.0.0/0\"]\nenabled = true\n";
}

// A client file read whose identity_key has the public key `hex`, or that
// did not read when `hex` is empty.
FoundClientFile client_with_key(const std::string& hex) {
  FoundClientFile found;
  found.regular = true;
  if (hex.empty()) {
    found.owner = ClientFileOwner::Unreadable;
    found.problem = Error("Missing identity_key");
  } else {
    // Another is set even where a case expects no finding: the match has to come from comparing
    // public_key with the entries, not from owner.
    found.owner = ClientFileOwner::Another;
    found.public_key = hex;
  }
  return found;
}

std::vector<std::string> codes_of(const CheckReport& report) {
  std::vector<std::string> codes;
  for (const Finding& f : report.findings) codes.emplace_back(check_code_name(f.code));
  return codes;
}

CheckReport check_text(const std::string& text, const DirectoryState& directory) {
  auto config = parse_server_config(SecretString(std::string(text)));
  // EXPECT rather than ASSERT, since ASSERT needs a function returning void. The text must
  // therefore be one the loader accepts.
  EXPECT_TRUE(config.has_value());
  return check_server_config(*config, directory);
}

TEST(Check, CodesAreNamedOnceAndTheErrorsComeFirstAndLast) {
  std::set<std::string_view> names;
  // Relies on the declaration order: errors up to InvalidMetadata, warnings up to ExpiresSoon,
  // errors again from StaleServerKey. A code inserted into the wrong group fails here. The loop
  // ends at ServerKeyAsPeer; among the codes after it, severities are mixed.
  for (int c = 0; c <= static_cast<int>(CheckCode::ServerKeyAsPeer); ++c) {
    const auto code = static_cast<CheckCode>(c);
    EXPECT_TRUE(names.insert(check_code_name(code)).second) << check_code_name(code);
    EXPECT_EQ(is_error(code),
              c <= static_cast<int>(CheckCode::InvalidMetadata) || c >= static_cast<int>(CheckCode::StaleServerKey))
        << check_code_name(code);
  }
}

// Used means every host number below the next one: with the highest peer
// at .229 the pool is 220/245 used (89.8%), at .230 221/245 (90.2%).
TEST(Check, PoolWarningFollowsTheHighestHostNumber) {
  DirectoryState directory{"server.toml", 0600, {}};
  directory.client_files.push_back({"a.client.toml", 0600, client_with_key(kKey)});
  struct Case {
    std::string ip;
    bool warned;
    std::optional<Ipv4> next;
  };
  const Case cases[] = {
      {"10.10.0.5", false, Ipv4{10, 10, 0, 10}},   {"10.10.0.229", false, Ipv4{10, 10, 0, 230}},
      {"10.10.0.230", true, Ipv4{10, 10, 0, 231}}, {"10.10.0.253", true, Ipv4{10, 10, 0, 254}},
      {"10.10.0.254", true, std::nullopt},          {"10.10.1.254", false, Ipv4{10, 10, 0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    const CheckReport report = check_text(kHead + entry("a", c.ip), directory);
    EXPECT_EQ(report.next_address, c.next);
    const auto codes = codes_of(report);
    // Counts one code instead of comparing the whole list, because addresses outside the pool may
    // bring findings of their own.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "pool-nearly-exhausted"), c.warned ? 1 : 0);
  }
}

TEST(Check, ClientKeyIsComparedAsBytesWithEveryEntryOfThePeer) {
  const std::string upper = "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A";
  const auto other = generate_key_pair().public_key;
  struct Case {
    std::string label;
    std::string peers;
    std::string client_key;  // empty: the file does not read
    std::vector<std::string> codes;
  };
  // In the second case the first entry holds a different key, yet the file matches the second
  // entry of the same id, so only the duplicate id is reported. An unreadable file must not count
  // as a mismatch too.
  const Case cases[] = {
      {"upper-case public_key", entry("a", "10.10.0.10", upper), kKey, {}},
      {"the second entry of the id", entry("a", "10.10.0.10", to_hex(other)) + entry("a", "10.10.0.11"),
       kKey, {"duplicate-peer-id"}},
      {"no entry holds it", entry("a", "10.10.0.10"), to_hex(other), {"client-key-mismatch"}},
      {"its key cannot be read", entry("a", "10.10.0.10"), "", {"unreadable-client-file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DirectoryState directory{"server.toml", 0600, {}};
    directory.client_files.push_back({"a.client.toml", 0600, client_with_key(c.client_key)});
    EXPECT_EQ(codes_of(check_text(kHead + c.peers, directory)), c.codes);
  }
}

}  // namespace
}  // namespace corvane
