#include "core/common/in_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "core/common/escape.h"
#include "core/common/file_util.h"
#include "core/common/os_error.h"
#include "core/common/write_all.h"

namespace corvane {

namespace {

constexpr std::string_view kMagic = "#corvane in-place update: ";

struct Record {
  std::string_view new_text;
  std::string_view old_text;
  bool legacy = false;  // an earlier version's record: the new text only
};

std::string record_header(size_t new_size, size_t old_size) {
  return std::string(kMagic) + std::to_string(new_size) + " " + std::to_string(old_size) + "\n";
}

bool parse_size(std::string_view text, size_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The record's two texts; nothing when it was cut short (the run was
// killed while writing it, before the file was touched).
std::optional<Record> parse_record(std::string_view text) {
  if (!text.starts_with(kMagic)) {
    // Killed while the header itself was written.
    if (kMagic.starts_with(text)) return std::nullopt;
    return Record{text, {}, true};
  }
  const size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view sizes = text.substr(kMagic.size(), line_end - kMagic.size());
  const size_t space = sizes.find(' ');
  size_t new_size = 0, old_size = 0;
  if (space == std::string_view::npos || !parse_size(sizes.substr(0, space), new_size) ||
      !parse_size(sizes.substr(space + 1), old_size))
    return std::nullopt;
  const std::string_view body = text.substr(line_end + 1);
  if (body.size() != new_size + old_size) return std::nullopt;
  return Record{body.substr(0, new_size), body.substr(new_size), false};
}

// Whether `current` is the record's new text or a state its copy can have
// left.
bool completes(const Record& record, std::string_view current) {
  if (record.legacy) return record.new_text.starts_with(current);
  return is_interrupted_copy(current, record.old_text, record.new_text);
}

// The file at `fd` holds `content` from its start and nothing after, on disk.
Result<void> replace_contents(int fd, std::string_view content) {
  if (auto written = write_all_at(fd, content, 0); !written) return written;
  if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0 || ::fsync(fd) != 0)
    return std::unexpected(os_error(errno));
  return {};
}

// Overwrites the open regular file `fd` with `content`; on failure the old
// text is written back. The error is the OS description; `damaged` says
// whether the file may be left half-written.
Result<void> overwrite(int fd, std::string_view content, std::string_view old, bool& damaged) {
  damaged = false;
  if (content.size() > old.size() &&
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(content.size())) != 0 &&
      (errno == ENOSPC || errno == EDQUOT))
    return std::unexpected(os_error(errno));
  Result<void> written = replace_contents(fd, content);
  if (written) return written;
  damaged = !replace_contents(fd, old);
  return written;
}

// Opens the regular file `name` in `dir_fd` for the copy and reads it; the
// error is the OS description.
Result<void> open_for_copy(int dir_fd, const std::string& name, UniqueFd& fd, SecretString& old) {
  fd = open_at(dir_fd, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return std::unexpected(os_error(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(os_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return read_rest(fd.get(), old);
}

}  // namespace

bool is_interrupted_copy(std::string_view current, std::string_view old_text, std::string_view new_text) {
  if (current == new_text) return true;
  size_t p = 0;
  const size_t limit = std::min(current.size(), new_text.size());
  while (p < limit && current[p] == new_text[p]) ++p;
  const std::string_view rest = p < old_text.size() ? old_text.substr(p) : std::string_view();
  return current.substr(p) == rest;
}

Result<void> update_in_place(const std::string& target, std::string_view content, ModePolicy policy) {
  const std::string dir = dir_of(target);
  UniqueFd dir_fd = open_at(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!dir_fd) return std::unexpected(os_error(errno));
  const std::string name = base_name(target);
  UniqueFd fd;
  SecretString old;
  if (auto opened = open_for_copy(dir_fd.get(), name, fd, old); !opened) return opened;

  // The record, whole and flushed, before the file is touched.
  const std::string record = "." + name + std::string(kInPlaceSuffix);
  {
    UniqueFd out = open_at(dir_fd.get(), record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!out) return std::unexpected(os_error(errno));
    Result<void> written = write_all(out.get(), record_header(content.size(), old.size()));
    if (written) written = write_all(out.get(), content);
    if (written) written = write_all(out.get(), old);
    if (written && (::fsync(out.get()) != 0 || out.close() != 0)) written = std::unexpected(os_error(errno));
    if (!written) {
      ::unlinkat(dir_fd.get(), record.c_str(), 0);
      return written;
    }
    ::fsync(dir_fd.get());
  }

  if (policy == ModePolicy::OwnerOnly && ::fchmod(fd.get(), 0600) != 0) {
    const int err = errno;
    ::unlinkat(dir_fd.get(), record.c_str(), 0);
    return std::unexpected(os_error(err));
  }
  bool damaged = false;
  auto written = overwrite(fd.get(), content, old, damaged);
  // A half-written file keeps its record: the next lock holder completes it.
  if (!written && damaged)
    return fail(written.error().message, {"the next change under the lock completes the update of " + target});
  ::unlinkat(dir_fd.get(), record.c_str(), 0);
  ::fsync(dir_fd.get());
  return written;
}

namespace {

// A record as the next holder of the lock finds it, with its file open.
struct Pending {
  SecretString text;
  std::optional<Record> parsed;  // none when it was cut short
  UniqueFd fd;
  SecretString current;
};

// Reads the record and its file, and refuses when the file was changed
// since (or is gone): the copy must not go over text it did not leave.
Result<Pending> judge_in_place_update(int dir_fd, const std::string& dir, const std::string& record) {
  const std::string target = record.substr(1, record.size() - 1 - kInPlaceSuffix.size());
  const std::string shown = escaped(dir == "." ? target : dir + "/" + target, EscapeStyle::Display);
  const std::string shown_record = escaped(dir == "." ? record : dir + "/" + record, EscapeStyle::Display);
  auto failed = [&](std::string cause) {
    return std::unexpected(Error("Failed to finish the interrupted update of " + shown, {std::move(cause)}));
  };
  Pending pending;
  {
    UniqueFd fd = open_at(dir_fd, record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) return failed(os_error_text(errno));
    if (auto read = read_rest(fd.get(), pending.text); !read) return failed(read.error().message);
  }
  pending.parsed = parse_record(pending.text);
  if (!pending.parsed) return pending;
  struct stat st{};
  if (::fstatat(dir_fd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
    return fail("Cannot finish the interrupted update of " + shown,
                {shown + " is gone; " + shown_record + " holds the text that update was writing: put the right "
                 "text in place, then delete " + shown_record});
  if (auto opened = open_for_copy(dir_fd, target, pending.fd, pending.current); !opened)
    return failed(opened.error().message);
  if (pending.current.view() != pending.parsed->new_text && !completes(*pending.parsed, pending.current))
    return fail("Cannot finish the interrupted update of " + shown,
                {shown + " was changed since; " + shown_record + " holds the text that update was writing: " +
                 "keep the right text in " + shown + ", then delete " + shown_record});
  return pending;
}

}  // namespace

Result<void> check_in_place_update(int dir_fd, const std::string& dir, const std::string& record) {
  auto pending = judge_in_place_update(dir_fd, dir, record);
  if (!pending) return std::unexpected(pending.error());
  return {};
}

Result<void> finish_in_place_update(int dir_fd, const std::string& dir, const std::string& record) {
  auto pending = judge_in_place_update(dir_fd, dir, record);
  if (!pending) return std::unexpected(pending.error());
  if (pending->parsed && pending->current.view() != pending->parsed->new_text) {
    bool damaged = false;
    if (auto written = overwrite(pending->fd.get(), pending->parsed->new_text, pending->current, damaged); !written) {
      const std::string target = record.substr(1, record.size() - 1 - kInPlaceSuffix.size());
      return fail("Failed to finish the interrupted update of " +
                      escaped(dir == "." ? target : dir + "/" + target, EscapeStyle::Display),
                  {written.error().message});
    }
  }
  // A record cut short was never acted on: the file was not touched yet.
  ::unlinkat(dir_fd, record.c_str(), 0);
  ::fsync(dir_fd);
  return {};
}

Result<SecretString> read_current_text(const std::string& path, LinkPolicy links) {
  const std::string target = links == LinkPolicy::Follow ? resolve_links(path) : path;
  const std::string record = hidden_sibling(target, kInPlaceSuffix);
  // A writer that finishes meanwhile removes its record; the text is then
  // read again, as it left it.
  for (int attempt = 0;; ++attempt) {
    struct stat st;
    const bool before = ::lstat(record.c_str(), &st) == 0;
    auto text = read_file_text(path, links);
    if (!text) return text;
    // An update in place has its record for as long as it writes.
    if (!before && ::lstat(record.c_str(), &st) != 0) return text;
    auto pending = read_file_text(record, LinkPolicy::Refuse);
    if (!pending) {
      if (attempt < 3) continue;
      return text;
    }
    const std::optional<Record> parsed = parse_record(*pending);
    if (!parsed || !completes(*parsed, *text)) return text;
    return SecretString(parsed->new_text);
  }
}

}  // namespace corvane
