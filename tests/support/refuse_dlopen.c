// Preloaded into corvane-ctl by tests: dlopen fails for every library whose
// name contains $CORVANE_TEST_REFUSE_DLOPEN, as if it were not installed.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

void* dlopen(const char* name, int flags) {
  static void* (*real_dlopen)(const char*, int);
  if (!real_dlopen) real_dlopen = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  const char* refused = getenv("CORVANE_TEST_REFUSE_DLOPEN");
  // A path that cannot exist, so the loader itself sets the dlerror() text.
  if (name && refused && *refused && strstr(name, refused)) return real_dlopen("/nonexistent/refused-by-test.so", flags);
  return real_dlopen(name, flags);
}
