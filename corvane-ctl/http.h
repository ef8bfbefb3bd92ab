// The one HTTP exchange the control API commands need. The HTTP library is
// loaded on the first request, so commands that make none never pay for it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/error.h"

namespace corvane {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set when the connection failed after the head had arrived; `body` then
  // holds what came before.
  std::optional<std::string> body_error;

  // First header with this name (case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
};

// A transport failure (no response obtained) is an error whose message is
// its description, naming the URL and the cause.
using HttpOutcome = Result<HttpResponse>;

enum class HttpMethod { Get, Post };

// One blocking exchange with no timeout, the connect phase included, on a
// connection of its own; a loopback host is reached directly, never through
// a proxy the environment names. Only
// http and https URLs are used; anything else, and a URL that does not
// parse, is a transport failure before anything is sent. A POST body goes
// out byte for byte with no content type.
HttpOutcome http_exchange(HttpMethod method, const std::string& url,
                          const std::optional<std::string_view>& body = std::nullopt);

// Loads the HTTP module now. When it cannot be loaded, or its library fails
// to initialise, the process stops with "Failed building the Runtime" and
// the cause on standard error, status 101.
void ensure_http_loaded();

}  // namespace corvane
