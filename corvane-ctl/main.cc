#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>

#include "core/common/error.h"
#include "core/common/fatal.h"
#include "corvane-ctl/cli.h"
#include "corvane-ctl/commands.h"

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// A flow that finishes gives exit status 0, except a verify-root whose
// answer is "no" (its line already printed), which gives 1.
corvane::Result<int> finished(const corvane::Result<void>& result) {
  if (!result) return std::unexpected(result.error());
  return 0;
}

corvane::Result<int> dispatch(const corvane::Cli& cli, const std::string& config_path) {
  using namespace corvane;
  return std::visit(
      Overloaded{
          [](const GenRoot& c) { return finished(run_gen_root(c)); },
          [&](const Bootstrap& c) { return finished(run_bootstrap(config_path, c)); },
          [&](const AddClient& c) { return finished(run_add_client(config_path, c)); },
          [](const Reload& c) { return finished(run_reload(c.url)); },
          [](const Status& c) { return finished(run_status(c.url)); },
          [](const Peers& c) { return finished(run_peers(c.url)); },
          [&](const Push& c) { return finished(run_push(config_path, c.url)); },
          [](const ShowClient& c) { return finished(run_show_client(c)); },
          [&](const VerifyRoot& c) -> Result<int> {
            auto matches = run_verify_root(config_path, c);
            if (!matches) return std::unexpected(matches.error());
            return *matches ? 0 : 1;
          },
          [&](const ListClients& c) { return finished(run_list_clients(config_path, c)); },
          [&](const SetClientEnabled& c) { return finished(run_set_client_enabled(config_path, c)); },
      },
      cli.command);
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

  corvane::Cli cli = corvane::parse_cli(argc, argv);
  const std::string config_path = "server.toml";
  corvane::Result<int> result = dispatch(cli, config_path);
  if (!result) {
    std::string report = corvane::format_error_report(result.error());
    std::string_view rest = report;
    while (!rest.empty()) {
      ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    return 1;
  }
  return *result;
}
