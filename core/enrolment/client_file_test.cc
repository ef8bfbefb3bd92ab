/*
 * Checks reading client files from three sides: records rendered and parsed back, damaged texts
 * with the message each one gives, and the file name rules together with reads from a real
 * temporary directory. The first two work on strings in memory. The round trip also compares
 * export payloads, so a record read back must serve for export as well as the one that was
 * written.
 */
#include "core/enrolment/client_file.h"

#include <gtest/gtest.h>

#include <string>

#include "core/enrolment/export_payload.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::TempDir;

const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public key that belongs to kSeed. It stands in the server_public_key field here, which works
// because parsing checks the form of the two keys and not how they relate.
const std::string kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

TEST(ClientFile, ReadsBackWhatRenderWroteAndGivesTheSamePayload) {
  // Between them the records cover quotes, a backslash and non-ASCII letters in the id, an empty
  // id, control characters in the endpoint, and both values of tls.
  const ClientConfig records[] = {
      {"alice-laptop", kSeed, kPublic, "vpn.example.org:443", false},
      {"lab \"laptop\" \\ \xC3\xA9t\xC3\xA9", kSeed, kPublic, "::1:8443", false},
      {"", kSeed, kPublic, "gw\x01\x7f:1", true},
  };
  for (const ClientConfig& record : records) {
    auto back = parse_client_file("x.client.toml", render_client_config(record));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->peer_id, record.peer_id);
    EXPECT_EQ(back->identity_key, record.identity_key);
    EXPECT_EQ(back->server_public_key, record.server_public_key);
    EXPECT_EQ(back->server_endpoint, record.server_endpoint);
    EXPECT_EQ(back->tls, record.tls);
    EXPECT_EQ(encode_export_payload(*back), encode_export_payload(record));
  }
}

TEST(ClientFile, MissingOrMistypedKeysAreNamed) {
  // Leaves out peer_id, so a case can omit it or put a wrong one in front while the other keys
  // stay valid.
  const std::string good_keys = "identity_key = \"" + kSeed + "\"\nserver_public_key = \"" + kPublic +
                                "\"\nserver_endpoint = \"gw:1\"\ntls = false\n";
  struct Case {
    std::string text;
    std::string message;
  };
  // The two damaged keys fail for different reasons: the identity key is one digit short at 63,
  // while the server key keeps its 64 characters but ends in "zz", which is not hexadecimal. In
  // the last case the keys sit under [server], where they do not count as a client section.
  const Case cases[] = {
      {"", "Missing [client] section in a.client.toml"},
      {"client = 1\n", "Invalid [client] section in a.client.toml"},
      {"[client]\n" + good_keys, "Missing peer_id in a.client.toml"},
      {"[client]\npeer_id = 7\n" + good_keys, "Invalid peer_id format in a.client.toml"},
      {"[client]\npeer_id = \"a\"\nidentity_key = \"" + kSeed + "\"\nserver_endpoint = \"gw:1\"\ntls = false\n",
       "Missing server_public_key in a.client.toml"},
      {"[client]\npeer_id = \"a\"\nidentity_key = \"" + kSeed + "\"\nserver_public_key = \"" + kPublic +
           "\"\nserver_endpoint = [\"gw:1\"]\ntls = false\n",
       "Invalid server_endpoint format in a.client.toml"},
      {"[client]\npeer_id = \"a\"\nidentity_key = \"" + kSeed + "\"\nserver_public_key = \"" + kPublic +
           "\"\nserver_endpoint = \"gw:1\"\n",
       "Missing tls in a.client.toml"},
      {"[client]\npeer_id = \"a\"\nidentity_key = \"" + kSeed + "\"\nserver_public_key = \"" + kPublic +
           "\"\nserver_endpoint = \"gw:1\"\ntls = \"false\"\n",
       "Invalid tls format in a.client.toml"},
      {"[client]\npeer_id = \"a\"\nidentity_key = \"" + kSeed.substr(1) + "\"\nserver_public_key = \"" + kPublic +
           "\"\nserver_endpoint = \"gw:1\"\ntls = false\n",
       "Invalid identity_key in a.client.toml"},
      {"[client]\npeer_id = \"a\"\nidentity_key = \"" + kSeed + "\"\nserver_public_key = \"" + kPublic.substr(2) + "zz" +
           "\"\nserver_endpoint = \"gw:1\"\ntls = false\n",
       "Invalid server_public_key in a.client.toml"},
      {"[client]\npeer_id = \"a\n", "Failed to parse a.client.toml"},
      {"[server]\npeer_id = \"a\"\n" + good_keys, "Missing [client] section in a.client.toml"},
  };
  for (const Case& c : cases) {
    auto got = parse_client_file("a.client.toml", c.text);
    ASSERT_FALSE(got) << c.text;
    // Compares the headline alone; details such as the expected digit count travel in the error's
    // causes.
    EXPECT_EQ(got.error().message, c.message) << c.text;
  }
}

TEST(ClientFile, FileNameAndReadErrors) {
  EXPECT_EQ(client_file_name("lab laptop").value_or(""), "lab laptop.client.toml");
  // The fallback differs from the expected name, so a refusal would show up as a failure. The same
  // holds for the line above.
  EXPECT_EQ(client_file_name("").value_or("x"), ".client.toml");
  struct Refused {
    std::string peer_id;
    std::string message;
  };
  for (const Refused& r : {Refused{"../x", "Peer ID must not contain '/'"},
                           Refused{"a\nb", "Peer ID must not contain control characters"},
                           Refused{"a\x1b[2J", "Peer ID must not contain control characters"},
                           Refused{"a\xff", "Peer ID must be valid UTF-8"}}) {
    auto got = client_file_name(r.peer_id);
    ASSERT_FALSE(got) << r.peer_id;
    EXPECT_EQ(got.error().message, r.message);
  }

  TempDir dir;
  auto missing = read_client_file(dir.file("a.client.toml"));
  ASSERT_FALSE(missing);
  // Expects the path as it is, although the message escapes it, so the temporary directory's path
  // must hold nothing that escaping changes.
  EXPECT_EQ(missing.error().message, "Failed to read " + dir.file("a.client.toml"));
  ASSERT_EQ(missing.error().causes.size(), 1u);
  // The system's reason is kept as a cause below the headline, and searching for a part of it
  // leaves room for other words around it.
  EXPECT_NE(missing.error().causes[0].find("No such file or directory"), std::string::npos);

  dir.write("b.client.toml", render_client_config({"b", kSeed, kPublic, "gw:1", false}).str(), 0600);
  auto read = read_client_file(dir.file("b.client.toml"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->peer_id, "b");
}

}  // namespace
}  // namespace corvane
