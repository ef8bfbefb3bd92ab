// The TOML parser compiled into the fuzz binaries with coverage, so that the
// fuzzer is guided through its grammar too (the shared library is not
// instrumented). Its definitions take the place of the library's.
//
// Built without the `unreachable` check: toml++ 3.3.0's Unicode white-space
// test reaches its "unreachable" default for code points such as U+00B0 and
// U+FEF0 (kept in fuzz/regressions); the distributed library returns false
// there, as this build then does.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
