/*
 * Starts a child process with pipes on its standard streams, feeds it input, collects both outputs
 * until they end, then reaps it and returns its status. The argument and environment arrays are
 * built before the fork, so the child allocates nothing on its way to execve. The parent serves
 * the three pipes from one poll loop, so that neither side waits on a pipe the other has stopped
 * serving.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace corvane::testing {

const std::string& ctl_path() {
  static const std::string path = CORVANE_CTL_PATH;
  return path;
}

RunResult run_ctl(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(ctl_path(), args, options);
}

namespace {

// Between single quotes the shell takes every character literally except the quote itself, so each
// quote closes the string, adds an escaped one and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that exits early must not kill the test
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec matters for in_pipe[1] above all: a program that inherited its own copy would
  // never see the end of its input. The copies dup2 makes do not carry the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  std::vector<std::string> argv_s;
  if (options.shell_prefix.empty()) {
    argv_s.push_back(program);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
  } else {
    // exec replaces the shell, so limits set by the prefix carry over while the pid and the exit
    // status are the program's own.
    std::string cmd = options.shell_prefix + " exec " + shell_quote(program);
    for (const auto& a : args) cmd += " " + shell_quote(a);
    argv_s = {"/bin/sh", "-c", cmd};
  }
  std::vector<char*> argv;
  // These pointers lead into argv_s, which must not change from here until execve.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s;
  // An extra entry replaces an inherited one of the same name (the first of
  // duplicates would win).
  auto overridden = [&](std::string_view entry) {
    // The name keeps its '=', so that an extra PATH=x replaces PATH=/bin but leaves PATHEXT=y
    // alone.
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    for (const std::string& extra : options.env)
      if (std::string_view(extra).starts_with(name)) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!overridden(*e)) env_s.emplace_back(*e);
  env_s.insert(env_s.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A failed chdir and a failed execve both show up as status 127. _exit skips the exit handlers
    // and stream buffers the child copied from the test.
    if (::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    if (options.input) ::dup2(in_pipe[0], 0);
    else ::close(0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  std::string input = options.input.value_or("");
  size_t written = 0;
  // With nothing to send, the write end closes at once and a child that reads gets end of file; -1
  // marks it closed for the loop.
  if (input.empty()) ::close(in_pipe[1]), in_pipe[1] = -1;
  // A blocking write of more than the pipe holds would wait for a child
  // that waits in turn for its own output to be read.
  if (in_pipe[1] >= 0) ::fcntl(in_pipe[1], F_SETFL, ::fcntl(in_pipe[1], F_GETFL) | O_NONBLOCK);

  RunResult result;
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
  int open_reads = 2;
  char buf[65536];
  while (open_reads > 0) {
    nfds_t n = in_pipe[1] >= 0 ? 3 : 2;
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data must still lead to a read, since the read that returns 0 is what
      // closes the pipe and counts it off.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(r));
      else {
        ::close(fds[i].fd);
        // poll skips entries with a negative descriptor, so the other output can go on alone.
        fds[i].fd = -1;
        --open_reads;
      }
    }
    if (in_pipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in_pipe[1], input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // A write may take only part of the input; EAGAIN and EINTR leave the rest for a later
      // round. Another error, such as EPIPE from a child that closed its input, ends the feeding
      // but not the run.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        ::close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
  }
  // Still open when both outputs ended before the input was used up; a child that goes on reading
  // then gets end of file, and waitpid can return.
  if (in_pipe[1] >= 0) ::close(in_pipe[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// "a\n\nb" gives "a", "" and "b"; an empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace corvane::testing
