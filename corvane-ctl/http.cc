/*
 * Loads the HTTP module with dlopen on first need and passes requests through its C interface.
 * http_exchange fills a request struct and a table of callbacks; the module calls these with the
 * pieces of the answer, and a Collector gathers them into an HttpResponse or a failure text.
 * load_api keeps the module's table, so later calls skip the search.
 */
#include "corvane-ctl/http.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "core/common/fatal.h"
#include "core/common/text.h"
#include "corvane-ctl/http_module/http_module.h"

#ifndef CORVANE_HTTP_MODULE_NAME
#error "CORVANE_HTTP_MODULE_NAME must name the HTTP module file"
#endif
#ifndef CORVANE_HTTP_MODULE_INSTALLED
#error "CORVANE_HTTP_MODULE_INSTALLED must give the installed module's path"
#endif

namespace corvane {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The directory of the running binary: the module is built and installed
// beside it. Never a bare name, so the loader's search path plays no part.
std::string own_directory() {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so the string is built from the returned length. An empty
  // result makes load_api go straight to the installed path.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

const corvane_http_api* load_api() {
  static const corvane_http_api* api = nullptr;
  if (api) return api;

  std::vector<std::string> candidates;
  if (std::string dir = own_directory(); !dir.empty()) candidates.push_back(dir + "/" + CORVANE_HTTP_MODULE_NAME);
  candidates.push_back(CORVANE_HTTP_MODULE_INSTALLED);

  std::string tried;
  for (const std::string& path : candidates) {
    if (!tried.empty()) tried += "; ";
    // RTLD_NOW makes an unresolved symbol fail here, where the next candidate can still be tried,
    // and not in the middle of a request.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      tried += why ? why : path;
      continue;
    }
    auto open = reinterpret_cast<corvane_http_open_fn>(::dlsym(handle, CORVANE_HTTP_ENTRY_SYMBOL));
    if (!open) {
      tried += path + ": not a corvane-ctl HTTP module";
      ::dlclose(handle);
      continue;
    }
    char error[512] = {0};
    const corvane_http_api* found = open(error, sizeof error);
    // A module that opens but cannot initialise ends the process; no other candidate is tried.
    if (!found) fatal_stop(std::string("Failed building the Runtime: ") + error);
    if (found->abi_version != CORVANE_HTTP_ABI_VERSION) {
      tried += path + ": HTTP module of another corvane-ctl version";
      continue;  // left loaded: its library is initialised
    }
    api = found;
    return api;
  }
  fatal_stop("Failed building the Runtime: cannot load the HTTP module: " + tried);
}

struct Collector {
  std::optional<std::string> failure;
  HttpResponse response;
};

void on_failure(void* context, const char* text, size_t size) {
  static_cast<Collector*>(context)->failure.emplace(text, size);
}
void on_status(void* context, int code) { static_cast<Collector*>(context)->response.status = code; }
void on_header(void* context, const char* name, size_t name_size, const char* value, size_t value_size) {
  static_cast<Collector*>(context)->response.headers.emplace_back(std::string(name, name_size),
                                                                  std::string(value, value_size));
}
void on_body(void* context, const char* data, size_t size) {
  static_cast<Collector*>(context)->response.body.append(data, size);
}
void on_body_failure(void* context, const char* text, size_t size) {
  static_cast<Collector*>(context)->response.body_error.emplace(text, size);
}

}  // namespace

// The view points into `headers`, so it must not outlive the response or a change to that list.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equal_ignoring_case(key, name)) return value;
  return std::nullopt;
}

void ensure_http_loaded() { load_api(); }

HttpOutcome http_exchange(HttpMethod method, const std::string& url, const std::optional<std::string_view>& body) {
  const corvane_http_api* api = load_api();
  corvane_http_request request{};
  request.method = method == HttpMethod::Post ? "POST" : "GET";
  request.url = url.c_str();
  request.has_body = body.has_value();
  // Body and URL are passed as pointers without a copy, so both must stay alive until exchange
  // returns. has_body tells an empty body from none.
  request.body = body ? body->data() : nullptr;
  request.body_size = body ? body->size() : 0;

  Collector collector;
  // The order must match the struct's fields: on_failure, on_body and on_body_failure share one
  // signature, so a swap would still compile.
  corvane_http_sink sink{&collector, on_failure, on_status, on_header, on_body, on_body_failure};
  api->exchange(&request, &sink);
  // Only a failure without a response becomes an error; a body cut short is returned as a response
  // with body_error set.
  if (collector.failure) return fail(std::move(*collector.failure));
  return std::move(collector.response);
}

}  // namespace corvane
