/*
 * Runs corvane-ctl in a test's directory, with ctl_failing adding the environment that preloads
 * the fault shim.
 */
#include "tests/support/ctl_runs.h"

#include <cstdlib>

namespace corvane::testing {

RunResult ctl(const TempDir& dir, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = dir.path();
  return run_ctl(args, options);
}

std::vector<std::string> preloaded(const std::string& shim, const std::vector<std::string>& env) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> entries = {"LD_PRELOAD=" + shim};
  entries.insert(entries.end(), env.begin(), env.end());
  // Options already set are kept and the new one is joined on with a colon: "a=1" becomes
  // "a=1:verify_asan_link_order=0".
  entries.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
  return entries;
}

RunResult ctl_failing(const TempDir& dir, const std::string& fault, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = dir.path();
  options.env = preloaded(CORVANE_FAIL_CALL_SHIM, {"CORVANE_TEST_FAIL=" + fault});
  return run_ctl(args, options);
}

}  // namespace corvane::testing
