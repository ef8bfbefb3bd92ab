/*
 * Gathers the command rows that the subcommands' own files define into one constant array and
 * hands out a view of it. A row left out of the array is unknown to whoever reads the table, even
 * if its file is built in.
 */
#include "corvane-ctl/commands.h"

#include "corvane-ctl/add_client.h"
#include "corvane-ctl/backup.h"
#include "corvane-ctl/bootstrap.h"
#include "corvane-ctl/check.h"
#include "corvane-ctl/control_api.h"
#include "corvane-ctl/expire.h"
#include "corvane-ctl/gen_root.h"
#include "corvane-ctl/history.h"
#include "corvane-ctl/list_clients.h"
#include "corvane-ctl/refresh_clients.h"
#include "corvane-ctl/rekey_client.h"
#include "corvane-ctl/remove_client.h"
#include "corvane-ctl/rename_client.h"
#include "corvane-ctl/rotate_root.h"
#include "corvane-ctl/set_client.h"
#include "corvane-ctl/set_client_enabled.h"
#include "corvane-ctl/set_endpoint.h"
#include "corvane-ctl/show_client.h"
#include "corvane-ctl/verify_root.h"

namespace corvane {

// The span refers to a function-local static holding copies of the rows, so it stays valid after
// the call and each call yields the same array.
std::span<const Command> command_table() {
  // The rows are constant-initialized in their own files, so reading them
  // here is safe whenever this first runs.
  static const Command kCommands[] = {
      kGenRootCommand,
      kBootstrapCommand,
      kAddClientCommand,
      kReloadCommand,
      kStatusCommand,
      kPeersCommand,
      kPushCommand,
      kShowClientCommand,
      kVerifyRootCommand,
      kListClientsCommand,
      kDisableClientCommand,
      kEnableClientCommand,
      kRemoveClientCommand,
      kRekeyClientCommand,
      kRenameClientCommand,
      kCheckCommand,
      kRefreshClientsCommand,
      kSetEndpointCommand,
      kRotateRootCommand,
      kSetClientCommand,
      kExpireCommand,
      kBackupCommand,
      kBackupKeyCommand,
      kRestoreCommand,
      kHistoryCommand,
  };
  // The array converts to a span with its length, so a new row needs no count.
  return kCommands;
}

}  // namespace corvane
