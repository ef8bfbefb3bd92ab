// corvane-ctl run to its end in a test's directory: plainly, or with one of
// the LD_PRELOAD shims beside it.
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {

RunResult ctl(const TempDir& dir, const std::vector<std::string>& args);

// The environment entries that preload `shim`, with `env` (the shim's own
// settings) between. Under AddressSanitizer the shim comes before its
// runtime, which must be told to accept that.
std::vector<std::string> preloaded(const std::string& shim, const std::vector<std::string>& env);

// The run with one call failing (errno) or killing it ("KILL"); see
// fail_call.c.
RunResult ctl_failing(const TempDir& dir, const std::string& fault, const std::vector<std::string>& args);

}  // namespace corvane::testing
