// corvane-ctl started in the background: waited for within a bound, or
// killed at a random moment of its run.
#pragma once

#include <sys/types.h>

#include <random>
#include <string>
#include <vector>

namespace corvane::testing {

// Starts corvane-ctl with `args` in `dir`, its output discarded.
pid_t start_ctl(const std::string& dir, const std::vector<std::string>& args);

// Waits for `pid`; a run that does not end within a minute is killed and
// reported as -1: it would have waited forever on a lock.
int wait_bounded(pid_t pid);

// Delays for kills spread over the span of one whole run and a quarter
// beyond, drawn from a fresh seed the test reports so a failure can be
// replayed.
class RandomDelays {
 public:
  explicit RandomDelays(long span_us);
  unsigned seed() const { return seed_; }
  long next() { return delay_us_(random_); }

 private:
  unsigned seed_;
  std::mt19937 random_;
  std::uniform_int_distribution<long> delay_us_;
};

// Starts corvane-ctl with `args` in `dir`, its output discarded, and kills
// it with SIGKILL after `delay_us` microseconds; the caller waits for the
// pid returned.
pid_t start_killed_after(const std::string& dir, const std::vector<std::string>& args, long delay_us);

}  // namespace corvane::testing
