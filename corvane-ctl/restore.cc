/*
 * Opens a backup with a mantra or an age identity file, then restores server.toml and the client
 * configs from it or, in a dry run, only lists them. The run step gets the key first, then reads
 * the archive, opens it, and only after that restores. A bad key or an unreadable archive
 * therefore ends the run before restore_backup is called. The report comes last and is built from
 * the opened backup, as JSON or as text.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/backup/restore.h"
#include "core/common/escape.h"
#include "core/common/file_read.h"
#include "core/common/file_util.h"
#include "core/common/unique_fd.h"
#include "corvane-ctl/backup.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/mantra.h"

namespace corvane {

namespace {

// No backup this program writes comes near it.
constexpr off_t kMaxArchive = off_t{128} << 20;

// For text lines and error messages only; the JSON report takes the raw strings, since the JSON
// writer does its own escaping.
std::string shown(std::string_view text) { return escaped(text, EscapeStyle::Display); }

void declare_restore(Arguments& arguments, RestoreArgs& args) {
  arguments.positional("ARCHIVE", args.archive, "ARCHIVE", "The backup to restore, or \"-\" for stdin");
  arguments.optional("-p,--passphrase", args.mantra_file, "MANTRA_FILE",
                     "Open it with the mantra: path to file containing it, or \"-\" for stdin");
  arguments.optional("-i,--identity", args.identity_file, "IDENTITY_FILE",
                     "Open it with an age identity file (AGE-SECRET-KEY-1... lines)");
  arguments.flag("--dry-run", args.dry_run, "Check the whole backup and list what would be written; write nothing");
  arguments.flag("--json", args.json, "Print the result as one JSON object");
  // Together with the next rule this leaves exactly one of the two options set. backup_key_of
  // depends on that: without a mantra file it dereferences identity_file unchecked.
  arguments.exclusive("--passphrase", "--identity");
  arguments.at_least_one({"--passphrase", "--identity"});
}

Result<SecretString> read_archive(const std::string& path) {
  // Standard input is duplicated so that the UniqueFd closes its own descriptor and leaves
  // descriptor 0 open.
  UniqueFd fd(path == "-" ? ::dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const auto failed = [&](const Error& e) {
    return std::unexpected(Error::wrap("Failed to read " + (path == "-" ? std::string("standard input") : shown(path)), e));
  };
  if (!fd) return failed(os_error(errno));
  struct stat st {};
  // Only a regular file has a size that can be judged before reading; a pipe goes straight to the
  // read. The limit is 128 << 20 = 134217728 bytes, and a file of exactly that size still passes.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kMaxArchive)
    return fail(fmt::format("This is not a backup: {} is larger than any backup", shown(path)));
  SecretString bytes;
  if (auto read = read_rest(fd.get(), bytes); !read) return failed(read.error());
  return bytes;
}

// Fills either the mantra or the identity fields of the key, never both. The identity file's path
// is kept beside the parsed identities.
Result<BackupKey> backup_key_of(const RestoreArgs& args) {
  BackupKey key;
  if (args.mantra_file) {
    auto mantra = read_mantra(*args.mantra_file);
    if (!mantra) return std::unexpected(mantra.error());
    key.mantra = std::move(*mantra);
    return key;
  }
  key.identity_file = *args.identity_file;
  auto text = read_stream_text(*args.identity_file);
  if (!text) return std::unexpected(Error::wrap("Failed to read " + shown(*args.identity_file), text.error()));
  auto identities = parse_identity_file(text->view());
  if (!identities) return std::unexpected(identities.error());
  key.identities = std::move(*identities);
  return key;
}

void report(const RestoreArgs& args, const OpenedBackup& backup) {
  // Counts client configs only. With two clients the JSON has "clients": 2 but three entries in
  // "files", because server.toml is listed first.
  const size_t n = backup.clients.size();
  if (args.json) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array({"server.toml"});
    for (const TarMember& m : backup.clients) files.push_back(m.name);
    nlohmann::ordered_json out = {{"archive", args.archive}, {"files", files},
                                  {"clients", n},            {"root_identity", backup.root_identity},
                                  {"made", backup.made},     {"dry_run", args.dry_run}};
    print_line(out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return;
  }
  const std::string what = fmt::format("server.toml and {} client config{}", n, n == 1 ? "" : "s");
  const std::string about = fmt::format("(made {}, root identity {})", backup.made, backup.root_identity);
  if (!args.dry_run) {
    print_line(fmt::format("✅ Restored {} from {} {}", what, shown(args.archive), about));
    return;
  }
  print_line("🔍 Would restore server.toml");
  for (const TarMember& m : backup.clients) print_line("🔍 Would restore " + shown(m.name));
  print_line(fmt::format("🔍 Dry run: {} would restore {} {}; nothing was written", shown(args.archive), what, about));
}

Result<int> run_restore(const std::string& config_path, const RestoreArgs& args) {
  // Standard input can be consumed only once. With --identity the mantra option is empty, compares
  // unequal to "-", and the archive may still come from standard input.
  if (args.archive == "-" && args.mantra_file == "-")
    return report_usage_error("the archive and the mantra cannot both be read from standard input");
  // Obtained before the archive, so a missing or malformed key file costs no archive read.
  auto key = backup_key_of(args);
  if (!key) return std::unexpected(key.error());
  auto archive = read_archive(args.archive);
  if (!archive) return std::unexpected(archive.error());
  auto opened = open_backup(archive->view(), *key);
  if (!opened) return std::unexpected(opened.error());
  // A dry run has by now done the same reading and opening as a real one and skips just this
  // write.
  if (!args.dry_run)
    if (auto restored = restore_backup(config_path, *opened); !restored) return std::unexpected(restored.error());
  report(args, *opened);
  return 0;
}

}  // namespace

constinit const Command kRestoreCommand = command<declare_restore, run_restore>(
    "restore", "Restore server.toml and the client configs from a backup (Writes server.toml)");

}  // namespace corvane
