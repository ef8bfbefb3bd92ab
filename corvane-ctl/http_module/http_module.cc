// libcurl behind the C entry point of http_module.h. Everything else in this
// file is hidden, so loading the module adds one symbol to the process.
#include "corvane-ctl/http_module/http_module.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What the header callback has seen of the current response.
struct Head {
  int code = 0;
  bool complete = false;  // the blank line after a final (non-1xx) status
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Transfer {
  Head head;
  std::string body;
};

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Callbacks run inside libcurl's C frames: nothing may be thrown through
// them, so an allocation failure aborts the transfer instead.
size_t on_header(char* data, size_t size, size_t count, void* user) try {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response starts (after a 1xx one): only the last one counts.
    t->head = Head{};
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos && line.size() >= sp + 4) {
      int code = 0;
      for (size_t i = sp + 1; i < sp + 4; ++i) {
        char c = line[i];
        if (c < '0' || c > '9') return size * count;
        code = code * 10 + (c - '0');
      }
      t->head.code = code;
    }
    return size * count;
  }
  std::string_view trimmed = trim_blanks(line);
  if (trimmed.empty()) {
    if (t->head.code >= 200) t->head.complete = true;
    return size * count;
  }
  size_t colon = trimmed.find(':');
  if (colon != std::string_view::npos)
    t->head.headers.emplace_back(std::string(trim_blanks(trimmed.substr(0, colon))),
                                 std::string(trim_blanks(trimmed.substr(colon + 1))));
  return size * count;
} catch (...) {
  return 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) try {
  auto* t = static_cast<Transfer*>(user);
  if (t->head.complete) t->body.append(data, size * count);  // not an interim response's
  return size * count;
} catch (...) {
  return 0;
}

void report_failure(const corvane_http_sink* sink, const std::string& url, std::string_view cause) {
  std::string text = "error sending request for url (" + url + "): ";
  text += cause;
  sink->failure(sink->context, text.data(), text.size());
}

// The URL is parsed before any handle sees it: libcurl would otherwise guess
// "http://" for a text without a scheme and send a request for it.
std::unique_ptr<CURLU, UrlDeleter> parse_url(const std::string& url, std::string& cause) {
  if (url.empty()) {
    cause = "invalid URL: the URL is empty";
    return nullptr;
  }
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) {
    cause = "out of memory";
    return nullptr;
  }
  CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    if (url.find("://") == std::string::npos && url.find(':') == std::string::npos)
      cause = "invalid URL: relative URL without a scheme";
    else
      cause = std::string("invalid URL: ") + curl_url_strerror(rc);
    return nullptr;
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) {
    cause = "invalid URL: no scheme";
    return nullptr;
  }
  std::string name(scheme);
  curl_free(scheme);
  if (name != "http" && name != "https") {
    cause = "unsupported URL scheme \"" + name + "\" (only http and https are used)";
    return nullptr;
  }
  return parsed;
}

// 127.0.0.0/8 in any form the resolver reads as an address, ::1 (also as
// ::ffff:127.x.y.z), and localhost and the names under it, which libcurl
// itself resolves to loopback. IPv6 comes in brackets, without its zone.
bool is_loopback_host(std::string_view host) {
  std::string name(host);
  if (name.ends_with('.')) name.pop_back();
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  in_addr v4{};
  if (inet_aton(name.c_str(), &v4) != 0) return (ntohl(v4.s_addr) >> 24) == 127;
  if (name.size() < 2 || name.front() != '[' || name.back() != ']') return false;
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool targets_loopback(CURLU* url) {
  char* host = nullptr;
  if (curl_url_get(url, CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return false;
  bool loopback = is_loopback_host(host);
  curl_free(host);
  return loopback;
}

void run_exchange(const corvane_http_request* request, const corvane_http_sink* sink) {
  const std::string url = request->url;
  std::string cause;
  auto parsed = parse_url(url, cause);
  if (!parsed) return report_failure(sink, url, cause);

  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return report_failure(sink, url, "could not create an HTTP handle");
  CURL* h = handle.get();
  char error_buffer[CURL_ERROR_SIZE] = {0};
  Transfer transfer;

  // libcurl would declare a form content type for a POST body and ask a
  // large one to wait for "100 Continue"; an empty value drops the header.
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Content-Type:"));
  if (!headers) return report_failure(sink, url, "out of memory");
  if (!curl_slist_append(headers.get(), "Expect:")) return report_failure(sink, url, "out of memory");

  bool ok = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CURLU, parsed.get()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            // No timeout anywhere, but 0 means libcurl's 300 s for the
            // connect phase (TLS included): about 24 days instead, the most
            // that every libcurl keeps whole.
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX)) == CURLE_OK &&
            // A proxy tunnel's own answer is not the server's.
            curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  if (ok) {
    if (std::strcmp(request->method, "POST") == 0) {
      // The bytes go out unchanged; the size is given, so a NUL is no end.
      const char* body = request->has_body && request->body ? request->body : "";
      curl_off_t size = request->has_body ? static_cast<curl_off_t>(request->body_size) : 0;
      ok = curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_POSTFIELDS, body) == CURLE_OK;
    } else if (std::strcmp(request->method, "GET") == 0) {
      ok = curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else {
      return report_failure(sink, url, std::string("unsupported method ") + request->method);
    }
  }
  // The server's own keys travel to it on loopback: a proxy exported in the
  // environment must not see them. An empty proxy overrides the variables.
  if (ok && targets_loopback(parsed.get())) ok = curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;
  if (!ok) return report_failure(sink, url, "could not configure the HTTP handle");

  CURLcode rc = curl_easy_perform(h);
  std::string message = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
  if (rc != CURLE_OK && !transfer.head.complete) return report_failure(sink, url, message);

  // The head arrived: this is a response, whatever became of the body.
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (code < 100 || code > 999) code = transfer.head.code;
  sink->status(sink->context, static_cast<int>(code));
  for (const auto& [name, value] : transfer.head.headers)
    sink->header(sink->context, name.data(), name.size(), value.data(), value.size());
  if (!transfer.body.empty()) sink->body(sink->context, transfer.body.data(), transfer.body.size());
  if (rc != CURLE_OK) {
    std::string text = "error reading response body from url (" + url + "): " + message;
    sink->body_failure(sink->context, text.data(), text.size());
  }
}

void exchange(const corvane_http_request* request, const corvane_http_sink* sink) {
  try {
    run_exchange(request, sink);
  } catch (...) {
    static const char kText[] = "error sending request: out of memory";
    sink->failure(sink->context, kText, sizeof kText - 1);
  }
}

const corvane_http_api kApi = {CORVANE_HTTP_ABI_VERSION, exchange};

}  // namespace

extern "C" __attribute__((visibility("default"))) const corvane_http_api* corvane_http_open(char* error,
                                                                                           size_t error_size) {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    if (error && error_size) {
      std::string text = std::string("curl_global_init failed: ") + curl_easy_strerror(init);
      std::strncpy(error, text.c_str(), error_size - 1);
      error[error_size - 1] = '\0';
    }
    return nullptr;
  }
  return &kApi;
}
