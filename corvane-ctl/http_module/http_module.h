// The boundary between corvane-ctl and its HTTP module. The module holds
// libcurl so that runs which make no request never load it; this header is
// shared by both sides and keeps to C types so the two stay in step.
#pragma once

#include <stddef.h>

extern "C" {

// Raised whenever the layout below changes, so a stale installed module is
// refused instead of misread. A test records every layout with its version
// and fails on a change that does not raise it.
#define CORVANE_HTTP_ABI_VERSION 1

// The one symbol the module exports.
#define CORVANE_HTTP_ENTRY_SYMBOL "corvane_http_open"

struct corvane_http_request {
  const char* method;  // "GET" or "POST"
  const char* url;     // as typed, NUL-terminated
  int has_body;        // a POST without body still sends Content-Length: 0
  const char* body;
  size_t body_size;
};

// Receives the outcome. Exactly one of `failure` and `status` is called;
// after `status` come the headers of the final response, the body bytes, and
// `body_failure` when the connection broke after the head had arrived.
struct corvane_http_sink {
  void* context;
  void (*failure)(void* context, const char* text, size_t size);
  void (*status)(void* context, int code);
  void (*header)(void* context, const char* name, size_t name_size, const char* value, size_t value_size);
  void (*body)(void* context, const char* data, size_t size);
  void (*body_failure)(void* context, const char* text, size_t size);
};

struct corvane_http_api {
  int abi_version;
  // One blocking exchange on a handle of its own.
  void (*exchange)(const struct corvane_http_request* request, const struct corvane_http_sink* sink);
};

// Initialises the HTTP library once. Returns the API, or NULL with the cause
// written (NUL-terminated, possibly cut short) into `error`.
typedef const struct corvane_http_api* (*corvane_http_open_fn)(char* error, size_t error_size);

}  // extern "C"
