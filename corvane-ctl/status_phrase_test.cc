#include "corvane-ctl/status_phrase.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

// The phrase list, written out as it is meant to read.
constexpr const char* kList =
    "100 Continue; 101 Switching Protocols; 102 Processing; 300 Multiple Choices; 301 Moved Permanently; "
    "302 Found; 303 See Other; 304 Not Modified; 305 Use Proxy; 307 Temporary Redirect; 308 Permanent Redirect; "
    "400 Bad Request; 401 Unauthorized; 402 Payment Required; 403 Forbidden; 404 Not Found; "
    "405 Method Not Allowed; 406 Not Acceptable; 407 Proxy Authentication Required; 408 Request Timeout; "
    "409 Conflict; 410 Gone; 411 Length Required; 412 Precondition Failed; 413 Payload Too Large; "
    "414 URI Too Long; 415 Unsupported Media Type; 416 Range Not Satisfiable; 417 Expectation Failed; "
    "418 I'm a teapot; 421 Misdirected Request; 422 Unprocessable Entity; 423 Locked; 424 Failed Dependency; "
    "426 Upgrade Required; 428 Precondition Required; 429 Too Many Requests; "
    "431 Request Header Fields Too Large; 451 Unavailable For Legal Reasons; 500 Internal Server Error; "
    "501 Not Implemented; 502 Bad Gateway; 503 Service Unavailable; 504 Gateway Timeout; "
    "505 HTTP Version Not Supported; 506 Variant Also Negotiates; 507 Insufficient Storage; 508 Loop Detected; "
    "510 Not Extended; 511 Network Authentication Required";

TEST(StatusText, EveryCodeOutsideSuccessHasItsListedPhraseOrTheUnknownMarker) {
  std::string list = kList;
  int listed = 0;
  for (int code = 100; code <= 999; ++code) {
    if (code >= 200 && code <= 299) continue;
    std::string text = status_text(code);
    std::string entry_start = std::to_string(code) + " ";
    size_t at = list.find(entry_start);
    bool in_list = at != std::string::npos && (at == 0 || list[at - 1] == ' ');
    if (in_list) {
      ++listed;
      size_t end = list.find(';', at);
      EXPECT_EQ(text, list.substr(at, end == std::string::npos ? std::string::npos : end - at));
    } else {
      EXPECT_EQ(text, std::to_string(code) + " <unknown status code>");
    }
  }
  EXPECT_EQ(listed, 50);
}

TEST(StatusText, CodesWithoutPhrase) {
  for (int code : {103, 425, 509, 599, 999})
    EXPECT_EQ(status_text(code), std::to_string(code) + " <unknown status code>");
}

}  // namespace
}  // namespace corvane
