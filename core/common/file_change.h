// The steps of a change to the files of a configuration directory: atomic
// replacement, files staged to be installed once the change is committed,
// and removal. Every step that lasts is flushed.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/file_read.h"
#include "core/common/in_place.h"

namespace corvane {

// Replaces `path` with `content` atomically: a temporary file in the same
// directory is written, flushed to disk and renamed over the target. A
// symbolic link is followed, so the file it points to is replaced and the
// link stays. What stands at the target must be a regular file (or
// nothing): a device, FIFO or socket is refused ("Refusing to write {path}:
// it is a FIFO"), and so is a link under LinkPolicy::Refuse. A replaced file
// under KeepExisting keeps its owner, group, mode, ACLs and other extended
// attributes ("it is a directory" too). A target that cannot be renamed over because it is a mount
// point of its own is updated in place (in_place.h).
//
// On failure the old file is untouched, no temporary file is left, and the
// error is the OS description of what failed.
Result<void> replace_file(const std::string& path, std::string_view content, ModePolicy policy);

// Whether replace_files may replace what stands at `path`: nothing, or a
// regular file (through links under LinkPolicy::Follow). Anything else gives
// "Refusing to write {path}: it is a FIFO" (or a device, socket, link,
// directory).
Result<void> check_replaceable(const std::string& path, LinkPolicy links);

struct FileReplacement {
  std::string path;
  std::string_view content;
  ModePolicy policy;
  LinkPolicy links = LinkPolicy::Follow;
};

// replace_file for several files that belong together: every temporary is
// written and flushed before the first rename, so a failure while writing
// (a full disk, a directory in a file's place) changes none of them. The
// renames follow in the given order; should one fail, the files before it
// stay replaced and the rest stay as they were.
Result<void> replace_files(std::span<const FileReplacement> files);

// Writes `content` to `path` as a file of mode 0600 that no kill can leave
// behind under another name: it is written as an unnamed file in the
// directory of `path`, flushed, and linked into place (through a hidden name
// renamed over `path` when a file stands there, the one moment a kill leaves
// the whole file beside it). Where unnamed files cannot be made, it is
// replace_file under OwnerOnly. What stands at `path` must pass
// check_replaceable under LinkPolicy::Refuse.
Result<void> write_private_file(const std::string& path, std::string_view content);

// Writes `content` as a new file of mode 0600 at the first of the names
// `name_for(1)`, `name_for(2)`, … where nothing stands, and returns it: an
// unnamed file (or a temporary) written, flushed and linked there, so that
// no name ever holds part of it and no file is replaced.
Result<std::string> write_private_file_anew(const std::function<std::string(int)>& name_for,
                                            std::string_view content);

// ".NAME.staged": the text a change will install at `path` once committed.
std::string staged_name(const std::string& path);
// ".NAME.remove": a change will delete `path` once committed.
std::string removal_name(const std::string& path);
// ".NAME.unsettled": why the staged files of `path` could not be settled.
std::string unsettled_name(const std::string& path);

// Writes `content` to `path` as a new file of mode 0600, never through a
// link, and flushes it (not its directory: see sync_directory). A regular
// file already there is replaced. The text is written under the temporary
// name replace_file would use for `temporary_of` (".NAME.tmp-XXXXXX", which
// must lie in the directory of `path`) and then renamed to `path`, so what
// stands at `path` is always whole. A staged file passes the client file it
// stands for: its temporary is swept like that file's, and its name is no
// longer than that file's.
Result<void> write_new_file(const std::string& path, std::string_view content, const std::string& temporary_of);

// Moves the staged file `staged` to `target` (both in one directory), or
// copies it in place when `target` cannot be renamed over, and makes the
// move last.
Result<void> install_staged_file(const std::string& staged, const std::string& target);

// Removes the directory entry `path` (a link itself, not its target) and
// flushes the directory so that the removal lasts. The error is the OS
// description.
Result<void> remove_file(const std::string& path);

}  // namespace corvane
