// Runs the real corvane-ctl binary as a child process.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

struct RunOptions {
  std::string cwd = ".";
  // Bytes on standard input; std::nullopt leaves standard input closed.
  std::optional<std::string> input = std::string();
  std::vector<std::string> env;  // extra NAME=VALUE entries
  // Shell prefix such as "ulimit -f 0;" run before exec (via /bin/sh).
  std::string shell_prefix;
};

// Path of the binary under test.
const std::string& ctl_path();

RunResult run_ctl(const std::vector<std::string>& args, const RunOptions& options = {});

// Same, for an arbitrary program.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Splits text into lines (without their line feeds); a final line feed does
// not add an empty last line.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace corvane::testing
