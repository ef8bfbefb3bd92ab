/*
 * Builds an encrypted archive in memory, then writes it to a file, into a directory under a
 * generated name, or to standard output, and reports the result as text or JSON. The options are
 * first bound to the argument record; the run step then checks what the parser cannot, makes the
 * backup, writes it and prunes old ones last. One moment serves both the archive and its generated
 * name. Most of the care goes into keeping standard output free of stray lines.
 */
#include "corvane-ctl/backup.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/backup/backup.h"
#include "core/common/escape.h"
#include "core/common/file_change.h"
#include "core/common/write_all.h"
#include "core/enrolment/client_file.h"
#include "corvane-ctl/console.h"

namespace corvane {

namespace {

std::string shown(std::string_view text) { return escaped(text, EscapeStyle::Display); }

// Hands the digits back as text; run_backup turns them into a number. Digits only and at most six
// of them mean that std::stoul there cannot throw: "999999" passes, "1000000" is refused here as a
// usage error.
Result<std::string> keep_count(std::string_view value) {
  if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string_view::npos ||
      value == "0")
    return fail("expected a whole number from 1");
  return std::string(value);
}

void declare_backup(Arguments& arguments, BackupArgs& args) {
  arguments.required("-o,--output", args.output, "PATH",
                     "Write the backup to PATH: a file, a directory to name it in, or \"-\" for stdout");
  arguments.repeated("--recipient", args.recipients, "RECIPIENT",
                     "Also encrypt to this age recipient (age1...); may be repeated");
  arguments.checked("--keep", args.keep, "N", "With a directory: then delete all but the newest N backups there",
                    keep_count);
  arguments.flag("--json", args.json, "Print the result as one JSON object");
}

// What may not be overwritten by a backup.
Result<void> refuse_output(const std::string& path, const std::string& config_path) {
  struct stat st {}, config {};
  // lstat looks at a link itself, not at its target. When it fails, as for a path that does not
  // exist yet, there is nothing to protect and the write reports any real trouble.
  if (::lstat(path.c_str(), &st) != 0) return {};
  const auto refuse = [&](std::string_view why) {
    return fail(fmt::format("Refusing to write the backup to {}: {}", shown(path), why));
  };
  if (S_ISLNK(st.st_mode)) return refuse("it is a symbolic link");
  if (!S_ISREG(st.st_mode)) return refuse("it is no regular file");
  // Device and inode identify the file, so server.toml is also recognised under another spelling
  // of its path or through a hard link. stat follows links here, so a linked config_path is
  // compared by its target.
  if (::stat(config_path.c_str(), &config) == 0 && config.st_dev == st.st_dev && config.st_ino == st.st_ino)
    return refuse("it is server.toml");
  if (path.ends_with(kClientFileSuffix)) return refuse("it is a client config");
  return {};
}

// Writes the archive where -o says; the path written.
Result<std::string> write_archive(const BackupArgs& args, const std::string& config_path, const Backup& backup,
                                  Moment now) {
  if (args.output == "-") {
    if (auto written = write_all(STDOUT_FILENO, backup.archive); !written)
      return std::unexpected(Error::wrap("Failed to write the backup to standard output", written.error()));
    return std::string("-");
  }
  struct stat st {};
  // A symbolic link to a directory, given without a trailing slash, does not count as one; it
  // falls through to refuse_output, which turns it down.
  if (::lstat(args.output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    const std::string dir = args.output.ends_with('/') ? args.output : args.output + "/";
    auto name = write_private_file_anew([&](int n) { return dir + backup_file_name(now, n); }, backup.archive);
    if (!name) return std::unexpected(Error::wrap("Failed to write a backup in " + shown(dir), name.error()));
    return *name;
  }
  if (auto ok = refuse_output(args.output, config_path); !ok) return std::unexpected(ok.error());
  if (auto written = write_private_file(args.output, backup.archive); !written)
    return std::unexpected(Error::wrap("Failed to write " + shown(args.output), written.error()));
  return args.output;
}

Result<int> run_backup(const std::string& config_path, const BackupArgs& args) {
  struct stat st {};
  // The same test as in write_archive, made early so that a misplaced --keep ends the run before a
  // backup is made.
  const bool to_directory = args.output != "-" && ::lstat(args.output.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (args.keep && !to_directory)
    return report_usage_error("the argument '--keep' needs '--output' to name a directory");
  std::vector<AgeRecipient> extra;
  for (const std::string& text : args.recipients) {
    auto recipient = parse_recipient(text);
    if (!recipient) return std::unexpected(recipient.error());
    extra.push_back(*recipient);
  }
  // Only the archive goes to standard output.
  std::optional<LinesToStandardError> aside;
  // Held until the function returns, so warnings, the result and the pruning report all stay out
  // of the archive's stream.
  if (args.output == "-") aside.emplace();
  const Moment now = current_moment();
  auto backup = make_backup(config_path, extra, now);
  if (!backup) return std::unexpected(backup.error());
  {
    std::optional<LinesToStandardError> warnings_aside;
    // With --json, standard output carries the JSON object alone. The enclosing block ends this
    // redirection before that object is printed.
    if (args.json && !aside) warnings_aside.emplace();
    for (const std::string& warning : backup->warnings) print_line("⚠️ " + shown(warning));
  }
  auto path = write_archive(args, config_path, *backup, now);
  if (!path) return std::unexpected(path.error());
  if (args.json) {
    nlohmann::ordered_json out = {{"path", *path},
                                  {"clients", backup->clients},
                                  {"root_identity", backup->root_identity},
                                  {"recipients", backup->recipients}};
    // A path need not be valid UTF-8, and dump would throw on such bytes by default; this handler
    // substitutes U+FFFD.
    print_line(out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  } else {
    print_line(fmt::format("✅ Wrote backup: {} ({} client config{}, root identity {})", shown(*path),
                           backup->clients, backup->clients == 1 ? "" : "s", backup->root_identity));
  }
  // Pruning follows a successful write, so a failed backup costs no older one. Its warnings are
  // printed but leave the exit status at 0.
  if (args.keep) {
    std::optional<LinesToStandardError> report_aside;
    if (args.json) report_aside.emplace();
    const Pruned pruned = prune_backups(args.output, std::stoul(*args.keep));
    for (const std::string& deleted : pruned.deleted) print_line("✅ Deleted old backup: " + shown(deleted));
    for (const std::string& warning : pruned.warnings) print_line("⚠️ " + shown(warning));
  }
  return 0;
}

}  // namespace

constinit const Command kBackupCommand = command<declare_backup, run_backup>(
    "backup", "Write an encrypted backup of server.toml and the client configs");

}  // namespace corvane
