/*
 * Runs corvane-ctl as a forked child and hands its pid to the caller, who still has to reap it.
 * start_killed_after adds a pause and a SIGKILL to start_ctl but does not wait. wait_bounded does,
 * and turns the child's end into one number.
 */
#include "tests/support/background_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/process.h"

namespace corvane::testing {

pid_t start_ctl(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(ctl_path().c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

int wait_bounded(pid_t pid) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (true) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // Death by a signal is reported as a shell would: SIGKILL, 9, gives 137.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::usleep(1000);
  }
}

// A span of 1000 gives delays from 0 to 1250, both included.
RandomDelays::RandomDelays(long span_us)
    : seed_(std::random_device()()), random_(seed_), delay_us_(0, span_us + span_us / 4) {}

pid_t start_killed_after(const std::string& dir, const std::vector<std::string>& args, long delay_us) {
  const pid_t pid = start_ctl(dir, args);
  // 2500000 microseconds become 2 s and 500000000 ns, as tv_nsec must stay below one second.
  const timespec pause{delay_us / 1000000, (delay_us % 1000000) * 1000};
  ::nanosleep(&pause, nullptr);
  ::kill(pid, SIGKILL);
  return pid;
}

}  // namespace corvane::testing
