// Preloaded into corvane-ctl by tests: for every number or text option the
// HTTP module sets on a libcurl handle, appends "NAME VALUE" (libcurl's name
// without "CURLOPT_") to the file named by $CORVANE_TEST_SETOPT_LOG, then
// passes the call on unchanged.
#define _GNU_SOURCE
// libcurl's checking macro of that name would hide the definition below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

typedef CURLcode (*setopt_fn)(CURL*, CURLoption, ...);
typedef const struct curl_easyoption* (*option_by_id_fn)(CURLoption);

// The module loads libcurl with RTLD_LOCAL, out of RTLD_NEXT's reach.
static void* libcurl_symbol(const char* name) {
  void* curl = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  void* symbol = curl ? dlsym(curl, name) : NULL;
  if (!symbol) abort();
  return symbol;
}

static void record(CURLoption option, const char* text, long number) {
  const char* path = getenv("CORVANE_TEST_SETOPT_LOG");
  if (!path) return;
  const struct curl_easyoption* about = ((option_by_id_fn)libcurl_symbol("curl_easy_option_by_id"))(option);
  FILE* log = fopen(path, "a");
  if (!log) return;
  const char* name = about ? about->name : "?";
  if (text)
    fprintf(log, "%s %s\n", name, text);
  else
    fprintf(log, "%s %ld\n", name, number);
  fclose(log);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  setopt_fn real = (setopt_fn)libcurl_symbol("curl_easy_setopt");
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    long value = va_arg(args, long);
    record(option, NULL, value);
    rc = real(handle, option, value);
  } else if (option < CURLOPTTYPE_OFF_T) {
    // Data, text and function pointers alike take one pointer's place.
    void* value = va_arg(args, void*);
    const struct curl_easyoption* about =
        ((option_by_id_fn)libcurl_symbol("curl_easy_option_by_id"))(option);
    if (about && about->type == CURLOT_STRING) record(option, value ? (const char*)value : "(null)", 0);
    rc = real(handle, option, value);
  } else if (option < CURLOPTTYPE_BLOB) {
    curl_off_t value = va_arg(args, curl_off_t);
    rc = real(handle, option, value);
  } else {
    void* value = va_arg(args, void*);
    rc = real(handle, option, value);
  }
  va_end(args);
  return rc;
}
