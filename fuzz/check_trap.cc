/*
 * Reports a failed property check on standard error, flushed first because the trap ends the
 * process abruptly.
 */
#include <cstdio>

#include "fuzz/check.h"

namespace corvane::fuzz {

void check_failed(const char* condition, const char* file, int line, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n%s\n", file, line, condition, detail.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

}  // namespace corvane::fuzz
