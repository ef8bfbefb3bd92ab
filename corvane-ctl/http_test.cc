/*
 * Runs http_exchange against a local test server and compares what arrived there and what came
 * back. The second half guards the binary interface in http_module.h: TypeName turns member types
 * into words, layout joins those words into a text per structure while checking offsets,
 * interface_layout adds the entry point, and fnv1a reduces the whole to one number. That number
 * must equal the last row of kInterfaceVersions, so a change in the text fails the test until a
 * new version and row are recorded.
 */
#include "corvane-ctl/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "corvane-ctl/http_module/http_module.h"
#include "tests/support/http_server.h"

namespace corvane {
namespace {

using testing::CannedReply;
using testing::HttpServer;

TEST(HttpExchange, PostBodyGoesOutByteForByteWithoutContentTypeOrExpect) {
  // The explicit length keeps the bytes after the embedded NUL; without it the string would stop
  // after 20 of its 23 bytes.
  const std::string small("# comment\r\nkey = \"v\"\0\xFF\n", 23);
  std::string large(3 << 20, 'x');  // big enough for libcurl to want "100 Continue"
  // Breaks up the uniform filling so that lost or shifted chunks show. Index 0 becomes a NUL byte,
  // index 4099 becomes 83 (4099 % 251), and so on, which also catches a body cut at its first NUL.
  for (size_t i = 0; i < large.size(); i += 4099) large[i] = static_cast<char>(i % 251);
  for (const std::string& body : {small, large}) {
    HttpServer server({CannedReply{204, "No Content", {}, ""}});
    auto outcome = http_exchange(HttpMethod::Post, server.url("/sync"), body);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->status, 204);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/sync");
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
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
  // Nine bytes are written out and the tenth is the literal's own terminator, so the body both
  // begins and ends with NUL.
  const std::string body("\x00\x01 caf\xE9\r\n", 10);
  HttpServer server({CannedReply{599, "Whatever", {{"Content-Type", "text/plain; charset=latin1"}}, body}});
  auto outcome = http_exchange(HttpMethod::Get, server.url("/peers"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  // An error status is still a successful exchange; the error side of the result is for requests
  // that got no response.
  EXPECT_EQ(outcome->status, 599);
  EXPECT_EQ(outcome->header("content-type").value_or("absent"), "text/plain; charset=latin1");
  EXPECT_FALSE(outcome->header("X-Absent").has_value());
  EXPECT_TRUE(outcome->body == body);
  EXPECT_FALSE(outcome->body_error.has_value());
}

TEST(HttpExchange, ConnectionBrokenAfterTheHeadIsStillAResponse) {
  // The head promises 100 bytes but three follow, so the transfer ends early after the status is
  // already known. The outcome must then hold a value, with the break reported in body_error.
  HttpServer server({CannedReply{200, "OK", {{"Content-Length", "100"}}, "abc"}});
  auto outcome = http_exchange(HttpMethod::Get, server.url("/status"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->status, 200);
  ASSERT_TRUE(outcome->body_error.has_value());
  EXPECT_NE(outcome->body_error->find(server.url("/status")), std::string::npos) << *outcome->body_error;
}

TEST(HttpExchange, TransportFailuresNameTheUrlAndTheCauseAndSendNothing) {
  HttpServer server;
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    // Kept to a fragment where the wording may vary: "onnect" matches both "Connect" and
    // "connect".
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
      // Both methods are given a body, so neither the method nor a pending body may change how a
      // failure is reported.
      auto outcome = http_exchange(method, c.url, std::string_view("body"));
      ASSERT_FALSE(outcome.has_value()) << c.url;
      EXPECT_TRUE(outcome.error().message.starts_with("error sending request for url (" + c.url + "): ")) << outcome.error().message;
      EXPECT_NE(outcome.error().message.find(c.cause), std::string::npos) << outcome.error().message;
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpExchange, SchemeIsCaseInsensitive) {
  HttpServer server;
  std::string url = server.url("/status");
  // Overwrites the four letters of "http" and leaves the rest of the URL alone.
  url.replace(0, 4, "HTTP");
  auto outcome = http_exchange(HttpMethod::Get, url);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(server.requests().size(), 1u);
}

// Member types of the module interface, named the same way on every
// architecture. A type without a name here does not compile: name it.
template <class T>
struct TypeName;
template <>
struct TypeName<void> {
  static std::string get() { return "void"; }
};
template <>
struct TypeName<int> {
  static std::string get() { return "int"; }
};
template <>
struct TypeName<size_t> {
  static std::string get() { return "size"; }
};
template <>
struct TypeName<void*> {
  static std::string get() { return "pointer"; }
};
// Differs from the name for const char*, so a change of constness alters the layout text even
// though size and offset stay the same.
template <>
struct TypeName<char*> {
  static std::string get() { return "buffer"; }
};
template <>
struct TypeName<const char*> {
  static std::string get() { return "text"; }
};
// Names the pointer without describing what it points to; the structure's members get their own
// section in interface_layout.
template <>
struct TypeName<const corvane_http_request*> {
  static std::string get() { return "request"; }
};
template <>
struct TypeName<const corvane_http_sink*> {
  static std::string get() { return "sink"; }
};
template <>
struct TypeName<const corvane_http_api*> {
  static std::string get() { return "api"; }
};
// Spells out a callback's whole signature, since any function pointer has the same size whatever
// its parameters. The fold appends the arguments from left to right, with a comma before all but
// the first: void (*)(void*, int) gives "function(pointer,int)->void".
template <class R, class... A>
struct TypeName<R (*)(A...)> {
  static std::string get() {
    std::string args;
    ((args += (args.empty() ? "" : ",") + TypeName<A>::get()), ...);
    return "function(" + args + ")->" + TypeName<R>::get();
  }
};

// Just the type name goes into the layout text. The three numbers serve to check the list and stay
// out of the text, because they differ between architectures while the recorded hash must not.
struct Member {
  std::string type;
  size_t offset, size, align;
};
#define CORVANE_MEMBER(S, m) \
  Member { TypeName<decltype(S::m)>::get(), offsetof(S, m), sizeof(S::m), alignof(decltype(S::m)) }

// The smallest multiple of align that is not below n; align must not be zero. For example,
// round_up(12, 8) is 19 / 8 * 8 = 16, and 16 stays 16.
size_t round_up(size_t n, size_t align) { return (n + align - 1) / align * align; }

// The member types in order, or a note that the list does not account for
// the whole structure (a member left out of it, or listed out of order).
std::string layout(const std::string& name, size_t size, const std::vector<Member>& members) {
  std::string out = name + "{";
  size_t end = 0, align = 1;
  for (const Member& m : members) {
    // A member must start at the first aligned offset after the previous one. With 4-byte int and
    // 8-byte pointers, an int ending at 4 puts the next pointer at 8; finding it at 16 means
    // something in between was not listed.
    if (m.offset != round_up(end, m.align)) return name + ": the member list misses a member or its order";
    out += m.type + ";";
    end = m.offset + m.size;
    align = std::max(align, m.align);
  }
  // Catches members missing at the end, where no later offset would reveal them. The end is
  // rounded up first because a structure's size includes its tail padding.
  if (round_up(end, align) != size) return name + ": the member list misses a member";
  return out + "}";
}

// The hashed text depends on the order of these parts and on the words TypeName returns, so
// rewording either here changes the hash without any change to the interface. Member names are not
// in the text, so a rename leaves it as it was.
std::string interface_layout() {
  using R = corvane_http_request;
  using S = corvane_http_sink;
  using A = corvane_http_api;
  return layout("request", sizeof(R),
                {CORVANE_MEMBER(R, method), CORVANE_MEMBER(R, url), CORVANE_MEMBER(R, has_body),
                 CORVANE_MEMBER(R, body), CORVANE_MEMBER(R, body_size)}) +
         layout("sink", sizeof(S),
                {CORVANE_MEMBER(S, context), CORVANE_MEMBER(S, failure), CORVANE_MEMBER(S, status),
                 CORVANE_MEMBER(S, header), CORVANE_MEMBER(S, body), CORVANE_MEMBER(S, body_failure)}) +
         layout("api", sizeof(A), {CORVANE_MEMBER(A, abi_version), CORVANE_MEMBER(A, exchange)}) +
         "open:" + TypeName<corvane_http_open_fn>::get() + ";entry:" + CORVANE_HTTP_ENTRY_SYMBOL;
}

// 64-bit FNV-1a: XOR in a byte, then multiply, wrapping modulo 2^64. Its result is fixed by the
// algorithm, unlike std::hash, so it can be stored in the table. Reading the bytes as unsigned
// char avoids sign extension.
uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3u;
  return hash;
}

// Every layout the module interface has had, oldest first, with its version.
// A module installed from an older build is refused by its version, so a
// changed layout needs a raised CORVANE_HTTP_ABI_VERSION and a new row here.
struct InterfaceVersion {
  int version;
  uint64_t layout;
};
// Must keep at least one row, as the test takes the last one for the current interface.
constexpr InterfaceVersion kInterfaceVersions[] = {
    {1, 0xd90d4b50fe4ae16fu},
};

TEST(HttpModuleInterface, VersionIsRaisedWithEveryLayoutChange) {
  const std::string now = interface_layout();
  const InterfaceVersion& latest = kInterfaceVersions[std::size(kInterfaceVersions) - 1];
  // The message prints the new text and its hash, which is the value a new row needs.
  EXPECT_EQ(latest.layout, fnv1a(now)) << "The interface is now " << now << ", layout 0x" << std::hex << fnv1a(now)
                                       << ": raise CORVANE_HTTP_ABI_VERSION and add a row for it";
  // Raising the macro without adding a row fails here, as does adding a row without raising the
  // macro.
  EXPECT_EQ(latest.version, CORVANE_HTTP_ABI_VERSION);
  for (size_t i = 1; i < std::size(kInterfaceVersions); ++i) {
    EXPECT_GT(kInterfaceVersions[i].version, kInterfaceVersions[i - 1].version);
    // A layout may not come back under a later version either, so the new row is compared with all
    // earlier ones and not just its neighbour.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(kInterfaceVersions[i].layout, kInterfaceVersions[j].layout);
  }
  // Every version reads the version from the same place.
  EXPECT_EQ(offsetof(corvane_http_api, abi_version), 0u);
  EXPECT_TRUE((std::is_same_v<decltype(corvane_http_api::abi_version), int>));
}

TEST(HttpModuleInterface, LayoutNoticesWhatTheMemberListLeavesOut) {
  struct Sample {
    int a;
    const char* b;
    int c;
  };
  const std::string whole = layout(
      "sample", sizeof(Sample), {CORVANE_MEMBER(Sample, a), CORVANE_MEMBER(Sample, b), CORVANE_MEMBER(Sample, c)});
  EXPECT_EQ(whole, "sample{int;text;int;}");
  // The lists fail in different places. With 8-byte pointers, leaving out c ends at 16 where the
  // size is 24; leaving out b expects c at 4 but finds it at 16; starting with b expects offset 0
  // but finds 8.
  for (const std::vector<Member>& partial : {std::vector<Member>{CORVANE_MEMBER(Sample, a), CORVANE_MEMBER(Sample, b)},
                                             {CORVANE_MEMBER(Sample, a), CORVANE_MEMBER(Sample, c)},
                                             {CORVANE_MEMBER(Sample, b), CORVANE_MEMBER(Sample, a)}})
    EXPECT_NE(layout("sample", sizeof(Sample), partial), whole);
  EXPECT_EQ(TypeName<corvane_http_open_fn>::get(), "function(buffer,size)->api");
}

}  // namespace
}  // namespace corvane
