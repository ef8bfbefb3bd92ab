/*
 * Runs one table of client file texts through the parser and then the comparison, checking which
 * differences are reported for each. The rows are built by one text builder, so a row departs from
 * the current file only in what its arguments or its edit change. The server values and the peer
 * id asked for stay fixed throughout.
 */
#include "core/enrolment/client_review.h"

#include <gtest/gtest.h>

#include "core/enrolment/client_file.h"

namespace corvane {
namespace {

const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const std::string kServer = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const ServerValues kToday{kServer, "gw:8443"};

std::string file(const std::string& id, const std::string& seed, const std::string& server,
                 const std::string& endpoint, const std::string& header = "") {
  // An empty header gives the default one, which names the id. So passing "b" changes both peer_id
  // and the header, while "# mine" changes the header alone.
  return (header.empty() ? "# Client Configuration for " + id : header) + "\n\n[client]\npeer_id = \"" + id +
         "\"\nidentity_key = \"" + seed + "\"\nserver_public_key = \"" + server + "\"\nserver_endpoint = \"" +
         endpoint + "\"\ntls = false\n";
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Each difference is told apart from the others; the expected text is the
// same whatever the file held besides its key.
TEST(CompareClientFile, TellsServerKeyEndpointMismatchAndLayoutApart) {
  const std::string current = file("a", kSeed, kServer, "gw:8443");
  struct Case {
    std::string label;
    std::string text;
    bool server_key, endpoint;
    std::vector<std::string> mismatched;
    bool layout;
  };
  // Keys are compared as bytes, so the upper case server key leaves server_key false and sets only
  // layout. The tls row cuts the last six characters, "false\n", and appends "true\n".
  const Case cases[] = {
      {"current", current, false, false, {}, false},
      {"another server key", file("a", kSeed, std::string(64, 'e'), "gw:8443"), true, false, {}, false},
      {"the server key in upper case", file("a", kSeed, upper(kServer), "gw:8443"), false, false, {}, true},
      {"another endpoint", file("a", kSeed, kServer, "gw:443"), false, true, {}, false},
      {"both", file("a", kSeed, std::string(64, 'e'), "old:1"), true, true, {}, false},
      {"another peer id and header", file("b", kSeed, kServer, "gw:8443"), false, false,
       {"peer_id", "header comment"}, true},
      {"another header", file("a", kSeed, kServer, "gw:8443", "# mine"), false, false, {"header comment"}, true},
      {"tls", current.substr(0, current.size() - 6) + "true\n", false, false, {"tls"}, true},
      {"a comment added", current + "# note\n", false, false, {}, true},
      {"the client key in upper case", file("a", upper(kSeed), kServer, "gw:8443"), false, false, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The parser gets a copy, because the comparison below still needs the raw text to find layout
    // differences.
    auto parsed = parse_client_file("a.client.toml", SecretString(std::string(c.text)));
    ASSERT_TRUE(parsed) << parsed.error().message;
    const ClientFileDiff diff = compare_client_file(kToday, "a", *parsed, c.text);
    EXPECT_EQ(diff.server_key, c.server_key);
    EXPECT_EQ(diff.endpoint, c.endpoint);
    EXPECT_EQ(diff.mismatched, c.mismatched);
    EXPECT_EQ(diff.layout, c.layout);
    EXPECT_EQ(diff.any(), c.label != std::string("current"));
    // Holds for the upper case client key too: the expected text carries it in lower case.
    EXPECT_EQ(expected_client_text(kToday, "a", *parsed).view(), current);
  }
}

}  // namespace
}  // namespace corvane
