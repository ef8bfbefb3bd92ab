#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/escape.h"
#include "core/common/fatal.h"
#include "core/common/os_error.h"
#include "core/common/write_all.h"
#include "core/journal/journal.h"
#include "corvane-ctl/cli.h"
#include "corvane-ctl/commands.h"

namespace {

// -C DIR: the run goes on as if started there, every path it reads or
// writes after this relative to DIR.
corvane::Result<void> enter_directories(const std::vector<std::string>& directories) {
  for (const std::string& dir : directories)
    if (::chdir(dir.c_str()) != 0)
      return corvane::fail("Cannot change to directory " + corvane::escaped(dir, corvane::EscapeStyle::Display),
                           {corvane::os_error_text(errno)});
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // The process holds the mantra and private keys: no core file may keep
  // them, and no other process of the same user may read its memory.
  ::prctl(PR_SET_DUMPABLE, 0);
  corvane::install_fatal_stop_handlers();
  // A write past a file-size limit must fail with EFBIG and be reported, not
  // kill the process halfway through replacing a file; a closed stdout pipe
  // is reported by print_line.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);

  const corvane::Cli cli = corvane::parse_cli(argc, argv, corvane::command_table());
  corvane::set_journal_command(cli.command->name);
  const std::string config_path = "server.toml";
  corvane::Result<int> result = 0;
  if (auto entered = enter_directories(cli.directories); !entered)
    result = std::unexpected(entered.error());
  else
    result = cli.run(config_path);
  if (!result) {
    (void)corvane::write_all(STDERR_FILENO, corvane::format_error_report(result.error()));
    return 1;
  }
  return *result;
}
