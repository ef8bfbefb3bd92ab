// reload, status, peers and push against a loopback server: what is sent,
// what is printed, and the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

const std::string kDecodeError = "Error: error decoding response body\n\nCaused by:\n    ";

// A proxy set in the environment must not take the loopback requests.
const std::vector<std::string> kNoProxy = {"no_proxy=127.0.0.1", "NO_PROXY=127.0.0.1"};

RunResult ctl_in(const TempDir& dir, const std::vector<std::string>& args) {
  return run_ctl(args, {.cwd = dir.path(), .env = kNoProxy});
}

TEST(Reload, SuccessAndFailureAnswers) {
  TempDir dir;
  struct Case {
    CannedReply reply;
    std::string line;  // after the URL where it is printed
  } cases[] = {
      {{204, "No Content", {}, ""}, "✅ Server reloaded"},
      {{200, "OK", {}, "ignored body"}, "✅ Server reloaded"},
      {{500, "Internal Server Error", {}, "busy"}, "❌ Reload failed ({url}): busy"},
      // The body as it came: several lines, white space kept.
      {{409, "Conflict", {}, "  line one\nline two\n"}, "❌ Reload failed ({url}):   line one\nline two\n"},
      {{404, "Not Found", {}, ""}, "❌ Reload failed ({url}): "},
  };
  for (const Case& c : cases) {
    HttpServer server({c.reply});
    // Typed with a query: the URL is used and printed exactly as typed.
    const std::string url = server.url("/reload?now=1");
    auto r = ctl_in(dir, {"reload", "--url", url});
    std::string expected = c.line;
    if (size_t at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    EXPECT_EQ(r.out, expected + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/reload?now=1");
    EXPECT_EQ(requests[0].header("Content-Length"), "0");
    EXPECT_FALSE(requests[0].has_header("Content-Type"));
  }
  EXPECT_TRUE(dir.entries().empty());
}

TEST(ControlCommands, NothingListeningIsANetworkErrorLine) {
  TempDir dir;
  dir.write("server.toml", "[server]\n");
  const std::string url = "http://127.0.0.1:" + std::to_string(unused_port()) + "/x";
  for (const char* command : {"reload", "status", "peers", "push"}) {
    auto r = ctl_in(dir, {command, "--url", url});
    EXPECT_TRUE(r.out.starts_with("❌ Network error: error sending request for url (" + url + "): ")) << r.out;
    EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(ControlCommands, UrlsThatAreNotHttpSendNothing) {
  TempDir dir;
  dir.write("server.toml", "[server]\n");
  dir.write("secret", "do-not-read-me\n");
  HttpServer server;
  const std::string hostport = "127.0.0.1:" + std::to_string(server.port());
  const std::vector<std::string> urls = {
      "", "reload", "/status", "./peers", hostport + "/sync", "file://" + dir.file("secret"),
      "ftp://" + hostport + "/sync", "gopher://" + hostport + "/"};
  for (const char* command : {"reload", "status", "peers", "push"}) {
    for (const std::string& url : urls) {
      auto r = ctl_in(dir, {command, "--url", url});
      EXPECT_TRUE(r.out.starts_with("❌ Network error: error sending request for url (" + url + "): "))
          << command << " " << r.out;
      EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
      EXPECT_EQ(r.out.find("do-not-read-me"), std::string::npos);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(StatusAndPeers, FailureStatusesUseTheFixedPhraseNotTheServers) {
  TempDir dir;
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"},
      {404, "404 Not Found"},
      {301, "301 Moved Permanently"},
      {425, "425 <unknown status code>"},
  };
  for (const Case& c : cases) {
    for (auto [command, label] : {std::pair{"status", "Status check failed"}, {"peers", "Peers check failed"}}) {
      HttpServer server({CannedReply{c.status, "Custom Reason Here", {}, "{\"not\":\"printed\"}"}});
      const std::string url = server.url(std::string("/") + command);
      auto r = ctl_in(dir, {command, "--url", url});
      EXPECT_EQ(r.out, std::string("❌ ") + label + " (" + url + "): " + c.text + "\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      auto requests = server.requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].method, "GET");
      EXPECT_EQ(requests[0].target, std::string("/") + command);
    }
  }
}

TEST(StatusAndPeers, SuccessBodyIsPrintedInTheFixedLayout) {
  TempDir dir;
  struct Case {
    std::string body;
    std::string out;
  } cases[] = {
      {R"({"b":1,"a":[]})", "{\n  \"a\": [],\n  \"b\": 1\n}\n"},
      {"[]", "[]\n"},
      {" \r\n\t\"up\" \n", "\"up\"\n"},
      {R"({"peers":[{"id":"alice","rx":1.50,"tx":2.0,"total":18446744073709551615,"ok":true,"gone":null},[]],)"
       R"("peers":{"later":"wins"},"note":"tab\there \u0001 \u007f caf\u00e9 )"
       "\x7f \xC3\xA9\",\"\xC3\xA9\":0,\"Z\":{}}",
       "{\n"
       "  \"Z\": {},\n"
       "  \"note\": \"tab\\there \\u0001 \x7f caf\xC3\xA9 \x7f \xC3\xA9\",\n"
       "  \"peers\": {\n"
       "    \"later\": \"wins\"\n"
       "  },\n"
       "  \"\xC3\xA9\": 0\n"
       "}\n"},
      {R"([{"rx":1.50,"tx":2.0,"total":18446744073709551615,"n":-3,"ok":false},[[]],{"x":null}])",
       "[\n"
       "  {\n"
       "    \"n\": -3,\n"
       "    \"ok\": false,\n"
       "    \"rx\": 1.5,\n"
       "    \"total\": 18446744073709551615,\n"
       "    \"tx\": 2.0\n"
       "  },\n"
       "  [\n"
       "    []\n"
       "  ],\n"
       "  {\n"
       "    \"x\": null\n"
       "  }\n"
       "]\n"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"status", "peers"}) {
      HttpServer server({CannedReply{200, "OK", {{"Content-Type", "application/json"}}, c.body}});
      auto r = ctl_in(dir, {command, "--url", server.url()});
      EXPECT_EQ(r.out, c.out) << c.body;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

TEST(StatusAndPeers, SuccessBodyThatIsNotOneJsonValueIsAnError) {
  TempDir dir;
  const std::vector<std::string> bodies = {
      "", "busy", "{\"a\":1", "{} {}", "[1,]", std::string(100000, '[') + std::string(100000, ']'),
      std::string(129, '{') + std::string(129, '}'), "\"\xFF\""};
  for (const std::string& body : bodies) {
    for (const char* command : {"status", "peers"}) {
      HttpServer server({CannedReply{200, "OK", {}, body}});
      auto r = ctl_in(dir, {command, "--url", server.url()});
      EXPECT_EQ(r.status, 1) << body.substr(0, 20);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with(kDecodeError)) << r.err;
      // One cause, on one line: the parser's description.
      EXPECT_EQ(lines_of(r.err).size(), 4u) << r.err;
    }
  }
  // Deep nesting is named as such.
  HttpServer server({CannedReply{200, "OK", {}, std::string(100000, '[') + std::string(100000, ']')}});
  auto r = ctl_in(dir, {"status", "--url", server.url()});
  EXPECT_NE(r.err.find("nesting deeper than"), std::string::npos) << r.err;
}

TEST(Push, SendsTheFileByteForByteWithoutContentType) {
  TempDir dir;
  const std::string config =
      "# written by hand \xE2\x80\x94 keep\r\n[server]\nlisten_port = 8443\n\n[[peers]]\npeer_id = \"a\"  # x\n";
  dir.write("server.toml", config);
  HttpServer server({CannedReply{200, "OK", {}, "ignored"}});
  auto r = ctl_in(dir, {"push", "--url", server.url("/sync")});
  EXPECT_EQ(r.out, "✅ Server synced\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/sync");
  EXPECT_EQ(requests[0].body, config);
  EXPECT_FALSE(requests[0].has_header("Content-Type"));
  EXPECT_FALSE(requests[0].has_header("Expect"));
  EXPECT_EQ(dir.read("server.toml"), config);
}

TEST(Push, UnreadableConfigurationSendsNothing) {
  TempDir dir;
  HttpServer server;
  auto missing = ctl_in(dir, {"push", "--url", server.url("/sync")});
  EXPECT_EQ(missing.out, "❌ Could not read server.toml\n");
  EXPECT_EQ(missing.status, 0);
  dir.write("server.toml", "peer = \"caf\xE9\"\n");  // not UTF-8
  auto invalid = ctl_in(dir, {"push", "--url", server.url("/sync")});
  EXPECT_EQ(invalid.out, "❌ Could not read server.toml\n");
  EXPECT_EQ(invalid.err, "");
  EXPECT_EQ(invalid.status, 0);
  EXPECT_TRUE(server.requests().empty());
}

TEST(Push, FailureBodyIsDecodedWithItsCharset) {
  TempDir dir;
  dir.write("server.toml", "[server]\n");
  struct Case {
    CannedReply reply;
    std::string body_text;
  } cases[] = {
      {{500, "Internal Server Error", {{"Content-Type", "text/plain; charset=ISO-8859-1"}}, "caf\xE9 refus\xE9\n"},
       "caf\xC3\xA9 refus\xC3\xA9\n"},
      {{400, "Bad Request", {{"Content-Type", "text/plain"}}, "bad \xFF\xC3 byte"},
       "bad \xEF\xBF\xBD\xEF\xBF\xBD byte"},
      {{422, "Unprocessable Entity", {}, "no \xC3\xA9 trim  "}, "no \xC3\xA9 trim  "},
  };
  for (const Case& c : cases) {
    HttpServer server({c.reply});
    const std::string url = server.url("/sync");
    auto r = ctl_in(dir, {"push", "--url", url});
    EXPECT_EQ(r.out, "❌ Sync failed (" + url + "): " + c.body_text + "\n");
    EXPECT_EQ(r.status, 0);
  }
}

// The HTTP library is loaded only for a request; a binary without its
// module still runs every command that makes none.
TEST(HttpModule, MissingModuleStopsOnlyARequest) {
  TempDir dir;
  const std::string copy = dir.file("corvane-ctl");
  std::filesystem::copy_file(ctl_path(), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  TempDir work;
  HttpServer server;

  auto no_request = run_program(copy, {"push", "--url", server.url("/sync")}, {.cwd = work.path(), .env = kNoProxy});
  EXPECT_EQ(no_request.out, "❌ Could not read server.toml\n");
  EXPECT_EQ(no_request.status, 0);

  for (const char* command : {"reload", "status", "peers"}) {
    auto r = run_program(copy, {command, "--url", server.url("/x")}, {.cwd = work.path(), .env = kNoProxy});
    EXPECT_EQ(r.status, 101) << command;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Failed building the Runtime: ")) << r.err;
    EXPECT_NE(r.err.find("corvane-ctl-http"), std::string::npos) << r.err;
  }
  // Something that is not the module, where the module should be.
  dir.write("corvane-ctl-http.so", "not a shared object");
  auto broken = run_program(copy, {"reload", "--url", server.url("/x")}, {.cwd = work.path(), .env = kNoProxy});
  EXPECT_EQ(broken.status, 101);
  EXPECT_TRUE(broken.err.starts_with("Failed building the Runtime: ")) << broken.err;
  EXPECT_TRUE(server.requests().empty());
}

// Loaded when a command needs them, never at start.
TEST(HttpModule, BinaryDoesNotLinkTheHttpOrQrLibrary) {
  auto r = run_program("/usr/bin/readelf", {"-d", ctl_path()});
  if (r.status != 0) GTEST_SKIP() << "readelf unavailable";
  EXPECT_NE(r.out.find("NEEDED"), std::string::npos);
  EXPECT_EQ(r.out.find("libcurl"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("libqrencode"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace corvane::testing
