/*
 * Checks client_json against nlohmann's own dump of an equivalent object, so the expected layout
 * comes from the library and not from a hand-written string. Each row pairs a ClientJson with an
 * ordered_json, which keeps its keys in the order written.
 */
#include "corvane-ctl/client_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace corvane {
namespace {

// The layout list-clients --json gives its objects.
std::string nlohmann_layout(const nlohmann::ordered_json& object) {
  // Two spaces of indent, non-ASCII text left unescaped, and invalid UTF-8 replaced where the
  // default handler would throw.
  return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TEST(ClientJson, LaidOutAsTheJsonLibraryLaysItOut) {
  const SecretString payload("H4sIAAAAAAAA_-abc");
  struct Case {
    ClientJson client;
    nlohmann::ordered_json want;
  };
  // The first row expects no "created" key for its absent flag, while the second expects null for
  // its absent address and payload.
  const Case cases[] = {
      {{"alice", "10.10.0.10", "alice.client.toml", &payload, std::nullopt},
       {{"peer_id", "alice"},
        {"ip_address", "10.10.0.10"},
        {"client_config_path", "alice.client.toml"},
        {"export_payload", "H4sIAAAAAAAA_-abc"}}},
      {{"bob", std::nullopt, "bob.client.toml", nullptr, false},
       {{"peer_id", "bob"},
        {"ip_address", nullptr},
        {"client_config_path", "bob.client.toml"},
        {"export_payload", nullptr},
        {"created", false}}},
      // Quotes, backslashes, control characters, DEL and non-ASCII text.
      {{"\"q\" \\ \xC3\xA9t\xC3\xA9", "a\nb\x01\x7f", "\"q\" \\ \xC3\xA9t\xC3\xA9.client.toml", &payload, true},
       {{"peer_id", "\"q\" \\ \xC3\xA9t\xC3\xA9"},
        {"ip_address", "a\nb\x01\x7f"},
        {"client_config_path", "\"q\" \\ \xC3\xA9t\xC3\xA9.client.toml"},
        {"export_payload", "H4sIAAAAAAAA_-abc"},
        {"created", true}}},
  };
  for (const Case& c : cases) {
    const SecretString text = client_json(c.client);
    EXPECT_EQ(text.view(), nlohmann_layout(c.want));
    EXPECT_EQ(nlohmann::ordered_json::parse(text.view()), c.want);
  }
}

}  // namespace
}  // namespace corvane
