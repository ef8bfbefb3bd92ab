// reload, status, peers and push against a loopback server: what is sent,
// what is printed, and the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ctl_runs.h"
#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

// Stops right after the indent, so the parser's text continues the last line. A complete report is
// therefore four lines: the message, a blank line, "Caused by:" and the cause.
const std::string kDecodeError = "Error: error decoding response body\n\nCaused by:\n    ";

// A proxy set in the environment must not take the loopback requests.
const std::vector<std::string> kNoProxy = {"no_proxy=127.0.0.1", "NO_PROXY=127.0.0.1"};

// The directory becomes the working directory, which is where push looks for server.toml. Tests
// that need their own proxy variables call run_ctl directly instead.
RunResult ctl_in(const TempDir& dir, const std::vector<std::string>& args) {
  return run_ctl(args, {.cwd = dir.path(), .env = kNoProxy});
}

// A refused reload is told only by the printed line; the exit status is 0 in every case here. The
// body of a success is dropped, while that of a failure is printed untrimmed, so one ending in a
// newline is followed by a second newline.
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
    // The port is known only once the server runs, so the table holds a placeholder and the URL is
    // put in here. 5 is the length of "{url}".
    if (size_t at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    EXPECT_EQ(r.out, expected + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/reload?now=1");
    // The POST has no body but still states its length as 0, and names no type for it.
    EXPECT_EQ(requests[0].header("Content-Length"), "0");
    EXPECT_FALSE(requests[0].has_header("Content-Type"));
  }
  EXPECT_TRUE(dir.entries().empty());
}

// server.toml has to exist for push, which would otherwise stop at the unreadable file and never
// try to connect.
TEST(ControlCommands, NothingListeningIsANetworkErrorLine) {
  TempDir dir;
  dir.write("server.toml", "[server]\n");
  const std::string url = "http://127.0.0.1:" + std::to_string(unused_port()) + "/x";
  for (const char* command : {"reload", "status", "peers", "push"}) {
    auto r = ctl_in(dir, {command, "--url", url});
    // Only the start of the line is fixed. The reason after the colon is left open, but it must
    // not add a second line.
    EXPECT_TRUE(r.out.starts_with("❌ Network error: error sending request for url (" + url + "): ")) << r.out;
    EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// The list covers an empty URL, relative paths, a host without a scheme, and schemes other than
// http. The ones with a host point at a live server, so a guessed scheme or an attempt over
// another protocol would leave a recorded request.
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

// A URL from the command line is quoted with its controls escaped.
TEST(ControlCommands, ControlsInTheUrlReachTheTerminalEscaped) {
  TempDir dir;
  dir.write("server.toml", "[server]\n");
  for (const char* command : {"reload", "status", "peers", "push"}) {
    auto r = ctl_in(dir, {command, "--url", "gopher://h/\x1b[31m\xC2\x9B\xE2\x80\xAE"});
    EXPECT_TRUE(
        r.out.starts_with("❌ Network error: error sending request for url (gopher://h/\\u001B[31m\\u009B\\u202E): "))
        << command << " " << r.out;
    for (const char* raw : {"\x1b", "\xC2\x9B", "\xE2\x80\xAE"}) EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
  }
}

// The printed phrase is looked up from the number: the server's own reason and the JSON body must
// not appear. Codes without a phrase in the tool's table, here 599 and 425, get "<unknown status
// code>". 301 counts as a failure as well.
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
    // Naming std::pair in the first element fixes the type of the whole list, so the second can be
    // a plain brace pair.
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
    // The first "peers" array is discarded in favour of the later one, and its numbers with it.
    // The last case repeats those numbers where they do reach the output.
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

// Unlike an error status from the server, a success whose body cannot be parsed ends with exit
// status 1, and the message goes to standard error with nothing on standard output.
TEST(StatusAndPeers, SuccessBodyThatIsNotOneJsonValueIsAnError) {
  TempDir dir;
  // The last two strings need explicit lengths, since building them from a literal alone would
  // stop at the NUL. The first is 7 bytes of JSON, the NUL and 7 bytes of "garbage", 15 in all.
  const std::vector<std::string> bodies = {
      "", "busy", "{\"a\":1", "{} {}", "[1,]", std::string(100000, '[') + std::string(100000, ']'),
      std::string(129, '{') + std::string(129, '}'), "\"\xFF\"",
      // A NUL byte does not end the body: what follows the value counts.
      std::string("{\"a\":1}\0garbage", 15), std::string("123\0", 4)};
  for (const std::string& body : bodies) {
    for (const char* command : {"status", "peers"}) {
      HttpServer server({CannedReply{200, "OK", {}, body}});
      auto r = ctl_in(dir, {command, "--url", server.url()});
      // Only the first 20 bytes go into a failure message, because one of the bodies is 200000
      // bytes long.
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

// The text mixes a CRLF line with LF lines and has a non-ASCII dash and a trailing comment, so
// parsing and rewriting the file, or converting its line ends, would change the bytes.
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
  // libcurl by itself adds a form Content-Type to a POST and may add Expect for larger bodies, so
  // both have to be suppressed on purpose.
  EXPECT_FALSE(requests[0].has_header("Content-Type"));
  EXPECT_FALSE(requests[0].has_header("Expect"));
  EXPECT_EQ(dir.read("server.toml"), config);
}

// A missing file and one that is not UTF-8 give the same line and exit status 0. The byte E9 would
// begin a three-byte sequence, but a quote follows it, so the text is ill-formed.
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

// With charset ISO-8859-1 the byte E9 becomes é, C3 A9 in UTF-8. Without a charset the body is
// read as UTF-8: FF, and C3 with a space after it, each turn into U+FFFD (EF BF BD). White space
// at the end is kept.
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

// The status range's upper end: 299 is a success, 300 a failure.
TEST(ControlCommands, SuccessEndsAt299) {
  TempDir dir;
  dir.write("server.toml", "[server]\n");
  struct Case {
    const char* command;
    int status;
    std::string line;  // {url} stands for the URL
  } cases[] = {
      {"reload", 299, "✅ Server reloaded"},
      {"reload", 300, "❌ Reload failed ({url}): \"up\""},
      {"push", 299, "✅ Server synced"},
      {"push", 300, "❌ Sync failed ({url}): \"up\""},
      {"status", 299, "\"up\""},
      {"status", 300, "❌ Status check failed ({url}): 300 Multiple Choices"},
      {"peers", 299, "\"up\""},
      {"peers", 300, "❌ Peers check failed ({url}): 300 Multiple Choices"},
  };
  for (const Case& c : cases) {
    // The body is a JSON string with its quotes, so one reply suits all four commands: status and
    // peers can parse and print it at 299, and reload and push show it raw at 300.
    HttpServer server({CannedReply{c.status, "Whatever", {}, "\"up\""}});
    const std::string url = server.url("/x");
    auto r = ctl_in(dir, {c.command, "--url", url});
    std::string expected = c.line;
    if (size_t at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    EXPECT_EQ(r.out, expected + "\n") << c.command << " " << c.status;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// Overlong forms, a surrogate and a code point above U+10FFFF are not UTF-8:
// each of their bytes becomes one U+FFFD.
TEST(ControlCommands, FailureBodyWithIllFormedUtf8GetsOneReplacementPerByte) {
  TempDir dir;
  dir.write("server.toml", "[server]\n");
  // U+FFFD in UTF-8.
  const std::string r1 = "\xEF\xBF\xBD";
  // The letters around a bad sequence survive: a, E0 80 80, z becomes a, three replacements, z.
  // The last case guards the other side of the limit: U+0800 and U+10000, the lowest code points
  // of three and four bytes, pass unchanged.
  struct Case {
    std::string body;
    std::string text;
  } cases[] = {
      {"a\xE0\x80\x80z", "a" + r1 + r1 + r1 + "z"},
      {"a\xF0\x80\x80\x80z", "a" + r1 + r1 + r1 + r1 + "z"},
      {"\xC0\x80", r1 + r1},
      {"\xED\xA0\x80", r1 + r1 + r1},
      {"\xF4\x90\x80\x80", r1 + r1 + r1 + r1},
      // The smallest code points of each length are not overlong.
      {"\xE0\xA0\x80 \xF0\x90\x80\x80", "\xE0\xA0\x80 \xF0\x90\x80\x80"},
  };
  for (const Case& c : cases) {
    // Only these two commands print the body of a failure; status and peers print the status
    // phrase instead.
    for (auto [command, label] : {std::pair{"reload", "Reload failed"}, {"push", "Sync failed"}}) {
      HttpServer server({CannedReply{500, "Internal Server Error", {}, c.body}});
      const std::string url = server.url("/x");
      auto r = ctl_in(dir, {command, "--url", url});
      EXPECT_EQ(r.out, std::string("❌ ") + label + " (" + url + "): " + c.text + "\n") << command;
      EXPECT_EQ(r.status, 0);
    }
  }
}

// Every variable that names a proxy for libcurl, one of them set to `proxy`.
std::vector<std::string> proxy_environment(const std::string& variable, const std::string& proxy) {
  // Emptied so that no exemption comes from here. Otherwise a loopback request could bypass the
  // proxy because of the list and not because of the tool.
  std::vector<std::string> env = {"no_proxy=", "NO_PROXY="};
  // The other variables are set to empty rather than left out, so that a proxy named where the
  // tests run cannot replace the one under test. Names are compared with case, so http_proxy and
  // HTTP_PROXY are tried separately.
  for (std::string name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    env.push_back(name + "=" + (name == variable ? proxy : ""));
  return env;
}

// push sends the server's keys: on loopback they go straight to the server,
// whatever proxy the environment names.
TEST(ControlCommands, LoopbackRequestsNeverGoThroughAProxy) {
  TempDir dir;
  const std::string config = "[server]\nidentity_key = \"secret\"\n";
  dir.write("server.toml", config);
  // Both servers answer 200 with a valid body, so a request that took the wrong way would still
  // succeed; the text tells which one replied.
  HttpServer proxy({CannedReply{200, "OK", {}, "\"from the proxy\""}});
  HttpServer server({CannedReply{200, "OK", {}, "\"from the server\""}});
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const std::string port = std::to_string(server.port());
  // Names and forms of 127.0.0.1, where the server listens, under each
  // variable libcurl reads for an http URL.
  const std::pair<const char*, const char*> cases[] = {
      {"http_proxy", "127.0.0.1"}, {"HTTP_PROXY", "127.0.0.1"},  {"all_proxy", "127.0.0.1"},
      {"ALL_PROXY", "127.0.0.1"},  {"http_proxy", "localhost"},  {"all_proxy", "LOCALHOST"},
      {"http_proxy", "127.1"},     {"http_proxy", "2130706433"}, {"http_proxy", "0x7f.0.0.1"},
      {"http_proxy", "control.localhost"},
  };
  size_t pushes = 0;
  for (const auto& [variable, host] : cases) {
    const RunOptions options{.cwd = dir.path(), .env = proxy_environment(variable, proxy_url)};
    const std::string base = std::string("http://") + host + ":" + port;
    auto status = run_ctl({"status", "--url", base + "/status"}, options);
    EXPECT_EQ(status.out, "\"from the server\"\n") << variable << " " << host;
    EXPECT_EQ(status.status, 0);
    auto push = run_ctl({"push", "--url", base + "/sync"}, options);
    EXPECT_EQ(push.out, "✅ Server synced\n") << variable << " " << host;
    ++pushes;
  }
  // "Server synced" would be printed for the proxy's 200 too, so the pushes are counted where they
  // should arrive, each with the full configuration as its body.
  size_t synced = 0;
  for (const RecordedRequest& request : server.requests())
    if (request.target == "/sync" && request.body == config) ++synced;
  EXPECT_EQ(synced, pushes);

  // Other loopback addresses, where nothing listens: a network error, not
  // the proxy's answer. Also https, for which libcurl reads https_proxy.
  const std::string closed = std::to_string(unused_port());
  struct Case {
    const char* variable;
    std::string url;
  } closed_cases[] = {
      {"http_proxy", "http://127.0.0.2:" + closed + "/status"},
      {"http_proxy", "http://127.255.255.254:" + closed + "/status"},
      {"http_proxy", "http://[::1]:" + closed + "/status"},
      {"all_proxy", "http://[0:0:0:0:0:0:0:1]:" + closed + "/status"},
      {"http_proxy", "http://[::ffff:127.0.0.1]:" + closed + "/status"},
      {"http_proxy", "http://localhost.:" + closed + "/status"},
      {"http_proxy", "http://127.0.0.1.:" + closed + "/status"},
      {"https_proxy", "https://127.0.0.1:" + closed + "/status"},
      {"HTTPS_PROXY", "https://localhost:" + closed + "/status"},
      {"all_proxy", "https://[::1]:" + closed + "/status"},
  };
  for (const Case& c : closed_cases) {
    auto r = run_ctl({"status", "--url", c.url}, {.cwd = dir.path(), .env = proxy_environment(c.variable, proxy_url)});
    EXPECT_TRUE(r.out.starts_with("❌ Network error: ")) << c.variable << " " << c.url << ": " << r.out;
    EXPECT_EQ(r.status, 0);
  }
  // For an https URL libcurl asks the proxy with CONNECT, and a failed handshake after that would
  // also print a network error. The proxy's own record settles whether it was contacted.
  auto via_proxy = proxy.requests();
  EXPECT_TRUE(via_proxy.empty()) << via_proxy.size() << " request(s), the first "
                                 << (via_proxy.empty() ? "" : via_proxy[0].method + " " + via_proxy[0].target);
}

// Any other host keeps libcurl's reading of the environment.
TEST(ControlCommands, OtherHostsUseTheProxyTheEnvironmentNames) {
  TempDir dir;
  HttpServer proxy({CannedReply{200, "OK", {}, "\"from the proxy\""}});
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  auto r = run_ctl({"status", "--url", "http://control.corvane.invalid:3001/status"},
                   {.cwd = dir.path(), .env = proxy_environment("http_proxy", proxy_url)});
  EXPECT_EQ(r.out, "\"from the proxy\"\n");
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "http://control.corvane.invalid:3001/status");
}

// No timeout is set anywhere; libcurl's own default would end the connect
// phase, TLS handshake included, after 300 s.
TEST(ControlCommands, ConnectPhaseHasNoPracticalTimeLimit) {
  TempDir dir;
  dir.write("server.toml", "[server]\n");
  HttpServer server({CannedReply{200, "OK", {}, "{}"}});
  const std::string log = dir.file("setopt.log");
  for (const char* command : {"reload", "status", "peers", "push"}) {
    // Each command starts with no log, so a limit recorded for an earlier one cannot count for it.
    std::filesystem::remove(log);
    auto r = run_ctl({command, "--url", server.url("/x")},
                     {.cwd = dir.path(),
                      .env = preloaded(CORVANE_RECORD_CURL_SETOPT_SHIM, {"CORVANE_TEST_SETOPT_LOG=" + log,
                                                                         "no_proxy=127.0.0.1", "NO_PROXY=127.0.0.1"})});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.out.starts_with("❌ Network error")) << r.out;
    // The limit in milliseconds, from whichever of the two options was set last.
    long long limit_ms = -1;
    for (const std::string& line : lines_of(dir.read("setopt.log"))) {
      // The space in each prefix keeps the two option names apart; with it they are 18 and 15
      // characters long, which is where the number starts. Seconds are turned into milliseconds,
      // and a later line overrides an earlier one.
      if (line.starts_with("CONNECTTIMEOUT_MS ")) limit_ms = std::stoll(line.substr(18));
      if (line.starts_with("CONNECTTIMEOUT ")) limit_ms = std::stoll(line.substr(15)) * 1000;
    }
    // The bound is 20 days, 1728000000 ms. The initial -1, left when neither option was logged,
    // and a logged 0 both fall below it.
    EXPECT_GE(limit_ms, 20LL * 24 * 3600 * 1000) << command << " (0 or unset is 300 s)";
  }
}

// The HTTP library is loaded only for a request; a binary without its
// module still runs every command that makes none.
TEST(HttpModule, MissingModuleStopsOnlyARequest) {
  // The binary is copied alone into an empty directory, so the module is not beside it. A second
  // directory serves as working directory and has no server.toml.
  TempDir dir;
  const std::string copy = dir.file("corvane-ctl");
  std::filesystem::copy_file(ctl_path(), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  TempDir work;
  HttpServer server;

  // push finds no server.toml and stops before any request, so it ends normally even without the
  // module.
  auto no_request = run_program(copy, {"push", "--url", server.url("/sync")}, {.cwd = work.path(), .env = kNoProxy});
  EXPECT_EQ(no_request.out, "❌ Could not read server.toml\n");
  EXPECT_EQ(no_request.status, 0);

  // push is left out because it would stop at the missing file. The others go straight to a
  // request, fail to load the module, and exit with 101 and a message naming it.
  for (const char* command : {"reload", "status", "peers"}) {
    auto r = run_program(copy, {command, "--url", server.url("/x")}, {.cwd = work.path(), .env = kNoProxy});
    EXPECT_EQ(r.status, 101) << command;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Failed building the Runtime: ")) << r.err;
    EXPECT_NE(r.err.find("corvane-ctl-http"), std::string::npos) << r.err;
  }
  // Something that is not the module, where the module should be.
  dir.write("corvane-ctl-http.so", "not a shared object");
  // A file that exists but cannot be loaded is reported in the same way as one that is missing.
  auto broken = run_program(copy, {"reload", "--url", server.url("/x")}, {.cwd = work.path(), .env = kNoProxy});
  EXPECT_EQ(broken.status, 101);
  EXPECT_TRUE(broken.err.starts_with("Failed building the Runtime: ")) << broken.err;
  EXPECT_TRUE(server.requests().empty());
}

// Loaded when a command needs them, never at start.
TEST(HttpModule, BinaryDoesNotLinkTheHttpOrQrLibrary) {
  // The NEEDED entries in the dynamic section are the libraries the loader brings in at start, so
  // a library opened later at run time is not among them.
  auto r = run_program("/usr/bin/readelf", {"-d", ctl_path()});
  if (r.status != 0) GTEST_SKIP() << "readelf unavailable";
  // Makes sure the listing has such entries at all; on empty output the two checks below would
  // pass without showing anything.
  EXPECT_NE(r.out.find("NEEDED"), std::string::npos);
  EXPECT_EQ(r.out.find("libcurl"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("libqrencode"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace corvane::testing
