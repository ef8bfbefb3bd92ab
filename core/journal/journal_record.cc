#include "core/journal/journal_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "core/common/escape.h"
#include "core/common/file_change.h"
#include "core/common/file_read.h"
#include "core/common/file_util.h"
#include "core/common/notice.h"
#include "core/common/unique_fd.h"
#include "core/common/write_all.h"

namespace corvane {

namespace {

// Opens a regular file at `path` itself (never through a link) for reading;
// absent gives an empty descriptor and no error.
Result<UniqueFd> open_regular(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return UniqueFd();
    if (errno == ELOOP) return std::unexpected(not_regular("symbolic link"));
    return std::unexpected(os_error(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(non_regular_kind(st.st_mode)));
  return fd;
}

Result<void> read_from(int fd, off_t offset, size_t size, std::string& out) {
  out.resize(size);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out.data() + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return {};
}

Result<std::optional<std::string>> read_whole(const std::string& path) {
  auto fd = open_regular(path);
  if (!fd) return std::unexpected(fd.error());
  if (!*fd) return std::optional<std::string>();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(os_error(errno));
  std::string text;
  if (auto read = read_from(fd->get(), 0, static_cast<size_t>(st.st_size), text); !read)
    return std::unexpected(read.error());
  return std::optional<std::string>(std::move(text));
}

// The journal's last line (without its line feed, if it has one), read
// from the end so that a long journal costs no more than a short one.
struct Tail {
  bool has_lines = false;
  std::string last;
};
Result<Tail> read_tail(const std::string& path) {
  auto fd = open_regular(path);
  if (!fd) return std::unexpected(fd.error());
  if (!*fd) return Tail{};
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(os_error(errno));
  off_t end = st.st_size;
  if (end == 0) return Tail{};
  std::string last_byte;
  if (auto read = read_from(fd->get(), end - 1, 1, last_byte); !read) return std::unexpected(read.error());
  if (last_byte == "\n") --end;
  // Reads back in growing chunks until the line feed before the last line.
  std::string chunk;
  for (off_t size = 4096;; size *= 2) {
    const off_t start = end > size ? end - size : 0;
    if (auto read = read_from(fd->get(), start, static_cast<size_t>(end - start), chunk); !read)
      return std::unexpected(read.error());
    const size_t feed = chunk.rfind('\n');
    if (feed != std::string::npos) return Tail{true, chunk.substr(feed + 1)};
    if (start == 0) return Tail{true, std::move(chunk)};
  }
}

std::optional<std::string> recorded_sha256(std::string_view line) {
  const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto sha = value.find("sha256");
  if (sha == value.end() || !sha->is_string()) return std::nullopt;
  return sha->get<std::string>();
}

// The lines of `text`, each without its line feed; a last line without
// one is left out.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t at = 0, feed; (feed = text.find('\n', at)) != std::string_view::npos; at = feed + 1)
    lines.push_back(text.substr(at, feed - at));
  return lines;
}

// Appends `bytes` to the journal (made 0600 when new) and flushes it. A
// journal whose last line lacks its line feed gets one first, so that no
// line is glued to another.
Result<void> append_bytes(const std::string& path, std::string_view bytes) {
  struct stat before {};
  const bool existed = ::lstat(path.c_str(), &before) == 0;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) return std::unexpected(errno == ELOOP ? not_regular("symbolic link") : os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(non_regular_kind(st.st_mode)));
  std::string text;
  if (st.st_size > 0) {
    std::string last;
    if (auto read = read_from(fd.get(), st.st_size - 1, 1, last); !read) return read;
    if (last != "\n") text = "\n";
  }
  text += bytes;
  if (auto written = write_all(fd.get(), text); !written) return written;
  if (::fdatasync(fd.get()) != 0 || fd.close() != 0) return std::unexpected(os_error(errno));
  if (!existed) sync_directory(dir_of(path));
  return {};
}

// What of the staged `lines` the journal lacks: all of them, or the rest
// of an append a kill cut short. Where they belong follows from the first
// one's `prev`.
Result<std::string> missing_part(const std::string& path, std::string_view lines) {
  auto journal = read_whole(path);
  if (!journal) return std::unexpected(journal.error());
  const std::string text = journal->value_or("");
  if (std::string_view(text).ends_with(lines)) return std::string();
  const std::vector<std::string_view> staged = lines_of(lines);
  const nlohmann::json first = nlohmann::json::parse(staged.front(), nullptr, false);
  const std::string prev = first.is_object() && first.contains("prev") && first["prev"].is_string()
                               ? first["prev"].get<std::string>()
                               : std::string();
  size_t offset = text.size();
  if (prev == kNoPreviousLine) {
    offset = 0;
  } else {
    const std::vector<std::string_view> existing = lines_of(text);
    for (size_t i = existing.size(); i-- > 0;)
      if (sha256_hex(existing[i]) == prev) {
        offset = static_cast<size_t>(existing[i].data() - text.data()) + existing[i].size() + 1;
        break;
      }
  }
  const std::string_view after = std::string_view(text).substr(offset);
  if (lines.starts_with(after)) return std::string(lines.substr(after.size()));
  return std::string(lines);
}

// Returns the committed lines that could not be appended now.
std::string settle_staged(const JournalState& state, std::optional<std::string_view> config_text) {
  auto staged = read_whole(state.staged);
  if (!staged || !*staged) {
    if (!staged) ::unlink(state.staged.c_str());  // not a file of ours
    return {};
  }
  // The staged lines up to the last that records server.toml as it is.
  const std::string current = config_text ? sha256_hex(*config_text) : std::string();
  const std::string& text = **staged;
  size_t keep = 0;
  for (std::string_view line : lines_of(text))
    if (!current.empty() && recorded_sha256(line) == current)
      keep = static_cast<size_t>(line.data() - text.data()) + line.size() + 1;
  if (keep == 0) {
    (void)remove_file(state.staged);
    return {};
  }
  const std::string_view committed = std::string_view(text).substr(0, keep);
  auto missing = missing_part(state.path, committed);
  Result<void> done = missing ? append_bytes(state.path, *missing) : Result<void>(std::unexpected(missing.error()));
  if (done) {
    // A copy that stays is seen as appended by the next writer.
    (void)remove_file(state.staged);
    return {};
  }
  // They stay staged; the next change's lines follow them there.
  notice(escaped("Failed to append the interrupted change's record to " + state.path + ": " + one_line(done.error()),
                   EscapeStyle::Display) +
           "; the next change tries again");
  return std::string(committed);
}

}  // namespace

Result<JournalState> open_journal(const std::string& config_path, std::optional<std::string_view> config_text) {
  JournalState state;
  state.config = resolve_links(config_path);
  state.path = journal_path(config_path);
  state.staged = hidden_sibling(state.path, ".staged");
  if (config_text) state.found = sha256_hex(*config_text);
  const std::string pending = settle_staged(state, config_text);
  auto tail = read_tail(state.path);
  if (!tail) return std::unexpected(Error::wrap("Failed to read " + state.path, tail.error()));
  state.has_lines = tail->has_lines;
  if (tail->has_lines) {
    state.prev = sha256_hex(tail->last);
    state.recorded = recorded_sha256(tail->last);
  }
  continue_journal(state, pending);
  return state;
}

void continue_journal(JournalState& state, std::string earlier) {
  if (earlier.empty()) return;
  if (earlier.back() != '\n') earlier += '\n';
  state.pending = std::move(earlier);
  const std::vector<std::string_view> lines = lines_of(state.pending);
  state.has_lines = true;
  state.prev = sha256_hex(lines.back());
  state.recorded = recorded_sha256(lines.back());
}

std::string journal_lines(const JournalState& state, const JournalRun& run, const std::vector<JournalChange>& changes,
                          std::string_view new_sha256) {
  std::string out = state.pending;
  std::string prev = state.prev;
  if (state.edited_outside()) {
    const std::string line = journal_line(run, {journal_change("edited-outside")}, state.found, prev);
    out += line + "\n";
    prev = sha256_hex(line);
  }
  out += journal_line(run, changes, new_sha256, prev) + "\n";
  return out;
}

Result<std::string> stage_journal(const JournalState& state, const std::vector<JournalChange>& changes,
                                  std::string_view new_sha256) {
  if (changes.empty()) return std::string();
  std::string lines = journal_lines(state, this_run(), changes, new_sha256);
  // The temporary is named for server.toml's, so that the lock sweeps what
  // a kill leaves of it.
  if (auto written = write_new_file(state.staged, lines, state.config); !written)
    return std::unexpected(Error::wrap("Failed to write " + escaped(state.staged, EscapeStyle::Display), written.error()));
  return lines;
}

void append_journal(const JournalState& state, const std::string& lines) {
  if (lines.empty()) return;
  // Pending lines a failed append may have written in part.
  auto missing = state.pending.empty() ? Result<std::string>(lines) : missing_part(state.path, lines);
  Result<void> done = missing ? append_bytes(state.path, *missing) : Result<void>(std::unexpected(missing.error()));
  if (done) {
    // A copy that stays is seen as appended already.
    (void)remove_file(state.staged);
    return;
  }
  notice(escaped(fmt::format("The change was made, but {} could not record it: {}", state.path, one_line(done.error())),
                 EscapeStyle::Display) +
         "; the next change tries again");
}

void discard_journal(const JournalState& state) { ::unlink(state.staged.c_str()); }

std::string staged_directory(const JournalState& state) { return dir_of(state.staged); }

}  // namespace corvane
