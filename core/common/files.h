// File access shared by every command: whole-file reads, atomic replacement
// and the advisory lock around read-modify-write of a configuration file.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/secret.h"

namespace corvane {

// Whether a path whose last component is a symbolic link is followed.
enum class LinkPolicy {
  Follow,
  // The path must name the file itself (a client file: a link there could
  // send its private key anywhere, or its text over another file).
  Refuse,
};

// Reads a whole regular file; the error is the OS description, or
// "stream did not contain valid UTF-8" for text that is not UTF-8. Every file
// read this way may hold a key or a mantra, so the text wipes itself. Anything
// else at the path (a FIFO that would block, a device that never ends, a
// socket, a link under LinkPolicy::Refuse) is refused before a byte is read;
// a directory fails as the read fails on it.
Result<SecretString> read_file_text(const std::string& path, LinkPolicy links = LinkPolicy::Follow);

// Reads whatever the path names until its end: a regular file, a FIFO, a
// process substitution, a terminal. For inputs the operator names on the
// command line.
Result<SecretString> read_stream_text(const std::string& path);

enum class ModePolicy {
  // A new file gets 0600; a replaced file keeps its mode and owner.
  KeepExisting,
  // The file is 0600 whatever it was before (it holds a private key).
  OwnerOnly,
};

// Replaces `path` with `content` atomically: a temporary file in the same
// directory is written, flushed to disk and renamed over the target. A
// symbolic link is followed, so the file it points to is replaced and the
// link stays. What stands at the target must be a regular file (or
// nothing): a device, FIFO or socket is refused ("Refusing to write {path}:
// it is a FIFO"), and so is a link under LinkPolicy::Refuse. A replaced file
// under KeepExisting keeps its owner, group, mode, ACLs and other extended
// attributes.
//
// A target that cannot be renamed over because it is a mount point of its
// own (a file bind-mounted into a container) is updated in place instead:
// the flushed temporary is kept as ".NAME.in-place" until the copy over the
// target is flushed, so a run killed meanwhile leaves the complete new text
// there, and the next DirectoryLock holder finishes the copy.
//
// On failure the old file is untouched, no temporary file is left, and the
// error is the OS description of what failed.
Result<void> replace_file(const std::string& path, std::string_view content, ModePolicy policy);

// Whether replace_files may replace what stands at `path`: nothing, or a
// regular file (through links under LinkPolicy::Follow). Anything else gives
// "Refusing to write {path}: it is a FIFO" (or a device, socket, link), and a
// directory the OS's "Is a directory".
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

// Renames `from` over `to`, which must lie in the same directory, and
// flushes the directory so that the rename lasts. The error is the OS
// description.
Result<void> rename_file(const std::string& from, const std::string& to);

// Removes the directory entry `path` (a link itself, not its target) and
// flushes the directory so that the removal lasts. The error is the OS
// description.
Result<void> remove_file(const std::string& path);

// The path a chain of symbolic links at `path` ends in (`path` itself when
// it is not a link); the end need not exist.
std::string resolve_links(const std::string& path);

// An exclusive advisory lock on the directory that holds `path` (after
// following links), held until destruction. Locking the directory rather
// than the file survives the rename of an atomic replacement and leaves no
// lock file behind; a process that dies drops it with its descriptors.
// Every writer of the directory's configuration files holds it, so once it is
// taken, temporaries of replace_file still lying there belong to a killed run:
// an in-place update such a run left unfinished is completed, and the other
// temporaries are removed.
class DirectoryLock {
 public:
  static Result<DirectoryLock> acquire(const std::string& path);
  DirectoryLock(DirectoryLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  DirectoryLock& operator=(DirectoryLock&&) = delete;
  ~DirectoryLock();

 private:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace corvane
