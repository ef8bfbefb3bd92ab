// rotate-root as an operator runs it: a new root identity from the mantra in
// server.toml, every other byte kept, the peers keeping their keys and every
// client file and payload carrying the new server key; verify-root and check
// agree afterwards. A file it cannot edit is refused before the mantra is
// read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/keys.h"
#include "tests/support/payload.h"
#include "tests/support/process.h"
#include "tests/support/reference_ed25519.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

const std::string kSalt(64, 'b');
const std::string kLegacy(64, 'a');

// Written by hand: [kdf] before [server], keys reordered, comments.
std::string hand_written() {
  return "# mine\n[kdf]\nsalt_hex = \"" + kSalt + "\"  # the salt\nversion = 2\nalgorithm = \"argon2id\"\n"
         "m_cost = 262144\nt_cost = 3\np_cost = 4\n\n[server]\n# Public Identity (Share this with clients): " + kKey1 +
         "\nprivate_key = \"" + kLegacy + "\"\nidentity_key = \"" + kSeed1 +
         "\" # secret\nlisten_port = 8443\npublic_addr = \"gw\"\n\n# Peers configuration\n";
}

// The value after `prefix` up to the next double quote or line end.
std::string value_after(const std::string& text, const std::string& prefix) {
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return "";
  const size_t begin = at + prefix.size();
  return text.substr(begin, text.find_first_of("\"\n", begin) - begin);
}

TEST(RotateRoot, ReplacesTheRootAndRefreshesEveryClient) {
  TempDir dir;
  dir.write("server.toml", hand_written(), 0600);
  dir.write("mantra.txt", "a brand new mantra\n");
  const std::vector<std::string> ids = {"a", "b", "c"};
  std::vector<std::string> seeds;
  for (const std::string& id : ids) {
    ASSERT_EQ(run_ctl({"add-client", id}, {.cwd = dir.path()}).status, 0);
    seeds.push_back(value_after(dir.read(id + ".client.toml"), "identity_key = \""));
  }
  const std::string before = dir.read("server.toml");

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string old_text = dir.read("server.toml");
    auto r = run_ctl({"rotate-root", "-p", "mantra.txt"}, {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = dir.read("server.toml");
    const std::string seed = value_after(text, "identity_key = \"");
    const std::string key = reference_ed25519_public_hex(seed);
    const std::string salt = value_after(text, "salt_hex = \"");
    const std::string legacy = value_after(text, "private_key = \"");
    // The same mantra gives a new key under a fresh salt.
    EXPECT_NE(seed, value_after(old_text, "identity_key = \""));
    EXPECT_NE(salt, value_after(old_text, "salt_hex = \""));
    EXPECT_NE(legacy, value_after(old_text, "private_key = \""));

    // Only those values changed, where they stood.
    std::string expected = before;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {kSalt, salt}, {kKey1, key}, {kLegacy, legacy}, {kSeed1, seed}})
      expected.replace(expected.find(from), from.size(), to);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(dir.mode("server.toml"), 0600);

    std::vector<std::string> want = {"✅ Updated server.toml: root identity " + key,
                                     "# Root Identity (Ed25519)",
                                     "root_public_key = \"" + key + "\"",
                                     "",
                                     "# KDF Parameters — store these alongside the public key for recovery:",
                                     "# algorithm = \"argon2id\"",
                                     "# m_cost    = 262144 KiB",
                                     "# t_cost    = 3",
                                     "# p_cost    = 4",
                                     "# salt_hex  = \"" + salt + "\""};
    for (const std::string& id : ids) want.push_back("✅ Refreshed client config: " + id + ".client.toml (server key)");
    want.push_back("✅ 3 client configs refreshed, 0 already current");
    want.push_back("⚠️ Backups made before this change open with the previous mantra only");
    EXPECT_EQ(lines_of(r.out), want);

    // Each client keeps its key and gets the new server key, in its file
    // and in its payload.
    for (size_t i = 0; i < ids.size(); ++i) {
      const std::string client = dir.read(ids[i] + ".client.toml");
      EXPECT_EQ(value_after(client, "identity_key = \""), seeds[i]);
      EXPECT_EQ(value_after(client, "server_public_key = \""), key);
      auto shown = run_ctl({"show-client", ids[i]}, {.cwd = dir.path()});
      ASSERT_EQ(shown.status, 0) << shown.err;
      const auto payload = nlohmann::json::parse(decode_payload(value_after(shown.out, "Payload: ")));
      EXPECT_EQ(payload["s"], key);
      EXPECT_EQ(payload["k"], seeds[i]);
    }
    auto verified = run_ctl({"verify-root", "-p", "mantra.txt"}, {.cwd = dir.path()});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    auto checked = run_ctl({"check"}, {.cwd = dir.path()});
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(checked.out.find("\u26a0"), std::string::npos) << checked.out;
  }
}

TEST(RotateRoot, RefusesAFileItCannotEditBeforeReadingTheMantra) {
  struct Case {
    std::string label;
    std::string toml;  // empty: no server.toml
    std::string message;
  };
  const std::string server = "[server]\nidentity_key = \"" + kSeed1 + "\"\nlisten_port = 1\npublic_addr = \"gw\"\n";
  const Case cases[] = {
      {"no server.toml", "", "Error: Failed to read server.toml"},
      {"a [kdf] section without its keys", server + "[kdf]\nversion = 2\n",
       "Error: Cannot replace the root identity in server.toml: its [kdf] section has no algorithm; edit the file "
       "by hand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    if (!c.toml.empty()) dir.write("server.toml", c.toml);
    // Standard input stays closed: a read of the mantra would fail otherwise.
    auto r = run_ctl({"rotate-root", "-p", "-"}, {.cwd = dir.path(), .input = std::nullopt});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.message)) << r.err;
    if (!c.toml.empty()) {
      EXPECT_EQ(dir.read("server.toml"), c.toml);
    }
    EXPECT_EQ(dir.entries().size(), c.toml.empty() ? 0u : 1u);
  }
}

}  // namespace
}  // namespace corvane::testing
