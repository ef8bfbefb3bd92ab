#include "corvane-ctl/http.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/http_server.h"

namespace corvane {
namespace {

using testing::CannedReply;
using testing::HttpServer;

TEST(HttpExchange, PostBodyGoesOutByteForByteWithoutContentTypeOrExpect) {
  const std::string small("# comment\r\nkey = \"v\"\0\xFF\n", 23);
  std::string large(3 << 20, 'x');  // big enough for libcurl to want "100 Continue"
  for (size_t i = 0; i < large.size(); i += 4099) large[i] = static_cast<char>(i % 251);
  for (const std::string& body : {small, large}) {
    HttpServer server({CannedReply{204, "No Content", {}, ""}});
    auto outcome = http_exchange(HttpMethod::Post, server.url("/sync"), body);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->status, 204);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/sync");
    EXPECT_TRUE(requests[0].body == body);
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(body.size()));
    EXPECT_FALSE(requests[0].has_header("Content-Type"));
    EXPECT_FALSE(requests[0].has_header("Expect"));
    EXPECT_FALSE(requests[0].has_header("Transfer-Encoding"));
  }
}

TEST(HttpExchange, PostWithoutBodyAndGetAreWhatTheySay) {
  HttpServer server({CannedReply{200, "OK", {}, ""}});
  ASSERT_TRUE(http_exchange(HttpMethod::Post, server.url("/reload")).has_value());
  ASSERT_TRUE(http_exchange(HttpMethod::Get, server.url("/status?x=1&y=%20")).has_value());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Length"), "0");
  EXPECT_FALSE(requests[0].has_header("Content-Type"));
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/status?x=1&y=%20");
  EXPECT_FALSE(requests[1].has_header("Content-Length"));
  EXPECT_FALSE(requests[1].has_header("Content-Type"));
}

TEST(HttpExchange, ResponseCarriesStatusHeadersAndBodyBytes) {
  const std::string body("\x00\x01 caf\xE9\r\n", 10);
  HttpServer server({CannedReply{599, "Whatever", {{"Content-Type", "text/plain; charset=latin1"}}, body}});
  auto outcome = http_exchange(HttpMethod::Get, server.url("/peers"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->status, 599);
  EXPECT_EQ(outcome->header("content-type").value_or("absent"), "text/plain; charset=latin1");
  EXPECT_FALSE(outcome->header("X-Absent").has_value());
  EXPECT_TRUE(outcome->body == body);
  EXPECT_FALSE(outcome->body_error.has_value());
}

TEST(HttpExchange, ConnectionBrokenAfterTheHeadIsStillAResponse) {
  HttpServer server({CannedReply{200, "OK", {{"Content-Length", "100"}}, "abc"}});
  auto outcome = http_exchange(HttpMethod::Get, server.url("/status"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->status, 200);
  ASSERT_TRUE(outcome->body_error.has_value());
  EXPECT_NE(outcome->body_error->find(server.url("/status")), std::string::npos) << *outcome->body_error;
}

TEST(HttpExchange, TransportFailuresNameTheUrlAndTheCauseAndSendNothing) {
  HttpServer server;
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    const char* cause;  // part of the description
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/reload", "onnect"},
      {"", "empty"},
      {"reload", "relative URL"},
      {"/reload", "relative URL"},
      {"127.0.0.1:" + port + "/reload", "invalid URL"},
      {"file:///etc/passwd", "unsupported URL scheme \"file\""},
      {"ftp://127.0.0.1:" + port + "/x", "unsupported URL scheme \"ftp\""},
      {"gopher://127.0.0.1:" + port + "/", "unsupported URL scheme \"gopher\""},
      {"http://", "invalid URL"},
      {"http://a b/", "invalid URL"},
  };
  for (const Case& c : cases) {
    for (HttpMethod method : {HttpMethod::Get, HttpMethod::Post}) {
      auto outcome = http_exchange(method, c.url, std::string_view("body"));
      ASSERT_FALSE(outcome.has_value()) << c.url;
      EXPECT_TRUE(outcome.error().starts_with("error sending request for url (" + c.url + "): ")) << outcome.error();
      EXPECT_NE(outcome.error().find(c.cause), std::string::npos) << outcome.error();
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpExchange, SchemeIsCaseInsensitive) {
  HttpServer server;
  std::string url = server.url("/status");
  url.replace(0, 4, "HTTP");
  auto outcome = http_exchange(HttpMethod::Get, url);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace corvane
